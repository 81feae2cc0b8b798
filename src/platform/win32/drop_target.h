#pragma once
// The shell's drop target on the runtime's windows: files dragged onto the
// page are reported to the event loop, and nothing reaches the page.

#include <windows.h>
#include <ole2.h>

#include <optional>
#include <string>
#include <vector>

#include "com_handler.h"

namespace corvander::win32 {

// One drag-and-drop report for the event loop.
struct DropEvent {
  enum class Kind { entered, moved_over, dropped, left } kind;
  std::vector<std::wstring> paths;
  POINT position{};
};

// The oldest drag-and-drop report not yet taken (the loop is told of each
// by drop_event_message).
std::optional<DropEvent> take_drop_event();

class DropTarget final : public ComObject<IDropTarget> {
 public:
  explicit DropTarget(HWND main_window) : ComObject(&IID_IDropTarget), main_window_(main_window) {}

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragLeave() override;
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL point, DWORD* effect) override;

 private:
  void report(DropEvent::Kind kind, std::vector<std::wstring> paths, POINTL point, bool has_position = true);

  HWND main_window_;
  bool carries_files_ = false;
};

// Our target in place of whatever each child window of `host` had.
void replace_drop_targets(HWND host, HWND main_window);

}  // namespace corvander::win32
