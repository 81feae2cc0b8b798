/*
 * Turns OLE drag-and-drop callbacks into DropEvent records that an event loop takes one at a time.
 * replace_drop_targets puts a DropTarget on the windows below a host; its callbacks pass through
 * report, which queues a record and posts drop_event_message to the main window, and
 * take_drop_event hands out the oldest. The queue belongs to one thread, so records must be taken
 * on the thread that receives the callbacks.
 */
#include "drop_target.h"

#include <shellapi.h>

#include <deque>
#include <utility>

#include "shell_win32.h"

namespace corvander::win32 {
namespace {

std::deque<DropEvent>& drop_events() {
  thread_local std::deque<DropEvent> queue;
  return queue;
}

// Null means the data gave no CF_HDROP; an empty vector means it did, but the memory could not be
// locked or names no files.
std::optional<std::vector<std::wstring>> file_paths(IDataObject* data) {
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (!data || FAILED(data->GetData(&format, &medium))) return std::nullopt;
  std::vector<std::wstring> paths;
  if (auto drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
    UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      UINT length = DragQueryFileW(drop, i, nullptr, 0);
      std::wstring path(length, L'\0');
      // The length leaves out the terminator but the buffer size counts it: a path of 4 characters
      // passes 5, and the fifth lands on the string's own null.
      DragQueryFileW(drop, i, path.data(), length + 1);
      paths.push_back(std::move(path));
    }
    GlobalUnlock(medium.hGlobal);
  }
  ReleaseStgMedium(&medium);
  return paths;
}

}  // namespace

std::optional<DropEvent> take_drop_event() {
  if (drop_events().empty()) return std::nullopt;
  DropEvent event = std::move(drop_events().front());
  drop_events().pop_front();
  return event;
}

HRESULT DropTarget::DragEnter(IDataObject* data, DWORD, POINTL point, DWORD* effect) {
  auto paths = file_paths(data);
  carries_files_ = paths.has_value();
  if (!carries_files_) {
    *effect = DROPEFFECT_NONE;
    return S_OK;
  }
  report(DropEvent::Kind::entered, std::move(*paths), point);
  *effect = DROPEFFECT_COPY;
  return S_OK;
}

HRESULT DropTarget::DragOver(DWORD, POINTL point, DWORD* effect) {
  *effect = carries_files_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  if (carries_files_) report(DropEvent::Kind::moved_over, {}, point);
  return S_OK;
}

HRESULT DropTarget::DragLeave() {
  if (carries_files_) report(DropEvent::Kind::left, {}, POINTL{0, 0}, false);
  carries_files_ = false;
  return S_OK;
}

HRESULT DropTarget::Drop(IDataObject* data, DWORD, POINTL point, DWORD* effect) {
  *effect = carries_files_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  if (carries_files_) {
    if (auto paths = file_paths(data)) report(DropEvent::Kind::dropped, std::move(*paths), point);
  }
  carries_files_ = false;
  return S_OK;
}

void DropTarget::report(DropEvent::Kind kind, std::vector<std::wstring> paths, POINTL point, bool has_position) {
  POINT position{point.x, point.y};
  // Positions are relative to the window under the pointer: with its client area starting at
  // screen (100, 200), a point at (150, 260) becomes (50, 60). DragLeave has no point and keeps
  // (0, 0).
  if (has_position) {
    HWND under = WindowFromPoint(position);
    ScreenToClient(under ? under : main_window_, &position);
  }
  // The report waits in this thread's queue; the message only says so,
  // so a message another process posts carries nothing we trust.
  drop_events().push_back(DropEvent{kind, std::move(paths), position});
  // A record whose message could not be posted is taken back, since nothing would tell the loop of
  // it.
  if (!PostMessageW(main_window_, drop_event_message, 0, 0)) drop_events().pop_back();
}

void replace_drop_targets(HWND host, HWND main_window) {
  if (!host) return;
  EnumChildWindows(
      host,
      [](HWND child, LPARAM main) -> BOOL {
        // A window holds one target at a time, and RegisterDragDrop refuses a window that still
        // has one.
        RevokeDragDrop(child);
        ComPtr<IDropTarget> target;
        *target.put() = new DropTarget(reinterpret_cast<HWND>(main));
        RegisterDragDrop(child, target.get());  // a failure leaves that window without drops
        return TRUE;
      },
      reinterpret_cast<LPARAM>(main_window));
}

}  // namespace corvander::win32
