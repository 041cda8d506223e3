#pragma once
// Keeps the libraries that the program loads from now on to the system's own folder (Windows):
// neither the program's folder nor the working folder can then slip in a file of a system
// library's name. The Windows build delay-loads the system libraries that are not protected
// otherwise (cmake/delay_load.cmake), so they too are loaded after this and from there. Call it
// first thing in the program. Nothing to do on Linux.

namespace nurv::platform {

void restrict_dll_search();

}  // namespace nurv::platform
