# The WebView2 SDK for the Windows build: the header WebView2.h and the x64 WebView2Loader.dll,
# from the NuGet package that scripts/deps.sh restores with `dotnet restore` (the pinned version
# is the one in tools/webview2-sdk/webview2-sdk.csproj).
#
# Provides, when the package is there:
#   webview2_sdk               INTERFACE target: the SDK's headers (as system headers, with the
#                              forwarding headers that the case-sensitive file system needs)
#   NURV_WEBVIEW2_LOADER_DLL   the x64 WebView2Loader.dll, to be placed beside the program
# The window shell needs it; without NURV_BUILD_SHELL a missing package is only reported.
set(NURV_NUGET_PACKAGES ${PROJECT_SOURCE_DIR}/build-deps/nuget
  CACHE PATH "Folder of the NuGet packages that scripts/deps.sh restores")

file(READ ${PROJECT_SOURCE_DIR}/tools/webview2-sdk/webview2-sdk.csproj webview2_project)
if(NOT webview2_project MATCHES "\"Microsoft\\.Web\\.WebView2\" Version=\"([0-9.]+)\"")
  message(FATAL_ERROR "tools/webview2-sdk/webview2-sdk.csproj names no Microsoft.Web.WebView2 version")
endif()
set(NURV_WEBVIEW2_VERSION ${CMAKE_MATCH_1})
set(webview2_native
  ${NURV_NUGET_PACKAGES}/microsoft.web.webview2/${NURV_WEBVIEW2_VERSION}/build/native)

if(NOT EXISTS ${webview2_native}/include/WebView2.h OR
   NOT EXISTS ${webview2_native}/x64/WebView2Loader.dll)
  set(webview2_missing
    "WebView2 SDK ${NURV_WEBVIEW2_VERSION} not found in ${NURV_NUGET_PACKAGES}: run scripts/deps.sh (it needs the dotnet client)")
  if(NURV_BUILD_SHELL)
    message(FATAL_ERROR "${webview2_missing}")
  endif()
  message(STATUS "${webview2_missing}")
  return()
endif()

# WebView2.h includes "EventToken.h"; mingw-w64 ships it as eventtoken.h.
set(webview2_forwarding ${CMAKE_BINARY_DIR}/webview2-include)
file(CONFIGURE OUTPUT ${webview2_forwarding}/EventToken.h
  CONTENT "#pragma once\n#include <eventtoken.h>\n")

add_library(webview2_sdk INTERFACE)
target_include_directories(webview2_sdk SYSTEM INTERFACE
  ${webview2_forwarding} ${webview2_native}/include)
set(NURV_WEBVIEW2_LOADER_DLL ${webview2_native}/x64/WebView2Loader.dll)

# Fail at configure time, with a clear message, when the header does not compile here.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_INCLUDES ${webview2_forwarding} ${webview2_native}/include)
check_cxx_source_compiles([[
#include <windows.h>
#include <WebView2.h>
int main() { return IsEqualIID(IID_ICoreWebView2, IID_ICoreWebView2) ? 0 : 1; }
]] NURV_WEBVIEW2_HEADER_COMPILES)
unset(CMAKE_REQUIRED_INCLUDES)
if(NOT NURV_WEBVIEW2_HEADER_COMPILES)
  unset(NURV_WEBVIEW2_HEADER_COMPILES CACHE)  # check again at the next configure
  message(FATAL_ERROR "WebView2.h from ${webview2_native}/include does not compile with "
    "${CMAKE_CXX_COMPILER}; see CMakeFiles/CMakeConfigureLog.yaml")
endif()
message(STATUS "WebView2 SDK ${NURV_WEBVIEW2_VERSION}: ${webview2_native}")
