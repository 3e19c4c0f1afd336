// Owners of what GDI and COM hand out, so that every path gives back what it
// took: a GDI object deleted, a selection undone, a window's DC released, a
// memory DC deleted, a COM interface released. None is copied; a GDI object
// and a COM pointer can be moved, the others stay where they were made.
//
// A selection must be undone before its object is deleted: a class that holds
// both declares the object first (members go in the reverse order).
#pragma once
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <utility>

namespace platform {

// A pen, brush, font or bitmap, deleted (DeleteObject) with its owner.
template <typename Handle>
class GdiObject {
 public:
  GdiObject() = default;
  explicit GdiObject(Handle h) : h_(h) {}
  ~GdiObject() { reset(); }
  GdiObject(GdiObject&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  GdiObject& operator=(GdiObject&& other) noexcept {
    if (this != &other) reset(std::exchange(other.h_, nullptr));
    return *this;
  }
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;

  Handle get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  // Deletes the object held and takes `h` instead.
  void reset(Handle h = nullptr) {
    if (h_) DeleteObject(h_);
    h_ = h;
  }

 private:
  Handle h_ = nullptr;
};

// Objects selected into a DC: the one that was selected before the first
// select() is selected again when this goes.
class GdiSelection {
 public:
  GdiSelection() = default;
  explicit GdiSelection(HDC dc) : dc_(dc) {}
  GdiSelection(HDC dc, HGDIOBJ object) : dc_(dc) { select(object); }
  ~GdiSelection() {
    if (dc_ && previous_) SelectObject(dc_, previous_);
  }
  GdiSelection(const GdiSelection&) = delete;
  GdiSelection& operator=(const GdiSelection&) = delete;

  // True when the object is now selected.
  bool select(HGDIOBJ object) {
    if (!dc_ || !object) return false;
    HGDIOBJ previous = SelectObject(dc_, object);
    if (!previous || previous == HGDI_ERROR) return false;
    if (!previous_) previous_ = previous;
    return true;
  }

 private:
  HDC dc_ = nullptr;
  HGDIOBJ previous_ = nullptr;
};

// A window's DC (GetDC), released (ReleaseDC) when this goes.
class WindowDc {
 public:
  explicit WindowDc(HWND window) : window_(window), dc_(GetDC(window)) {}
  ~WindowDc() {
    if (dc_) ReleaseDC(window_, dc_);
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;

  HDC get() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
};

// A memory DC (CreateCompatibleDC), deleted (DeleteDC) when this goes.
class MemoryDc {
 public:
  explicit MemoryDc(HDC compatibleWith = nullptr) : dc_(CreateCompatibleDC(compatibleWith)) {}
  ~MemoryDc() {
    if (dc_) DeleteDC(dc_);
  }
  MemoryDc(const MemoryDc&) = delete;
  MemoryDc& operator=(const MemoryDc&) = delete;

  HDC get() const { return dc_; }

 private:
  HDC dc_;
};

// A COM interface, released when this goes.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;

  // Where a call puts the interface it creates (one held before is released).
  T** out() {
    if (p_) p_->Release();
    p_ = nullptr;
    return &p_;
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace platform
