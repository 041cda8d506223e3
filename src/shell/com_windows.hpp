#pragma once
// Small COM helpers for the WebView2 interfaces (mingw-w64 has no WRL): an owning interface
// pointer and completion/event handler objects made from a callable. Includes the Windows headers
// that the backend needs, in the order they need.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <WebView2.h>
#include <shellapi.h>

#include <atomic>
#include <utility>

namespace nurv::shell::com {

// Holds one reference to a COM interface.
template <typename T>
class Ptr {
 public:
  Ptr() = default;
  Ptr(const Ptr& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  Ptr(Ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ptr& operator=(Ptr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ptr() {
    if (p_) p_->Release();
  }
  // Takes a pointer that already carries a reference (an out parameter's).
  static Ptr adopt(T* p) {
    Ptr out;
    out.p_ = p;
    return out;
  }
  // Takes a new reference to `p`.
  static Ptr share(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out parameters: drops the held reference and gives the slot.
  T** put() {
    *this = Ptr();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

// A handler object for interface `I` (whose one method is Invoke) that calls `function` with
// Invoke's arguments. Reference-counted as COM requires; made by `make_handler`.
template <typename I, typename F, typename Invoke = decltype(&I::Invoke)>
class Handler;

template <typename I, typename F, typename... Args>
class Handler<I, F, HRESULT (I::*)(Args...)> final : public I {
 public:
  Handler(const IID& iid, F function) : iid_(iid), function_(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, iid_) || IsEqualIID(iid, IID_IUnknown)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  const IID& iid_;
  F function_;
  std::atomic<ULONG> count_ = 1;
};

// `iid` is I's interface id (the SDK's IID_ constant; mingw-w64 knows no __uuidof for them).
template <typename I, typename F>
Ptr<I> make_handler(const IID& iid, F function) {
  return Ptr<I>::adopt(new Handler<I, F>(iid, std::move(function)));
}

}  // namespace nurv::shell::com
