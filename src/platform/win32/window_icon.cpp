// The default window icon: the executable's icon group 32512 at the
// system's icon size, read back as RGBA. Every failure is silent.

#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "handles.h"
#include "platform/shell.h"

namespace corvander::platform {
namespace {

// Reads a bitmap as top-down 32-bit rows; absent if fewer rows come back.
std::optional<std::vector<std::uint8_t>> read_bitmap(HDC dc, HBITMAP bitmap, int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  int lines = GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
  if (lines < height) return std::nullopt;
  return pixels;
}

}  // namespace

std::optional<WindowIcon> load_default_window_icon() {
  int width = GetSystemMetrics(SM_CXICON);
  int height = GetSystemMetrics(SM_CYICON);
  if (width <= 0) width = 32;
  if (height <= 0) height = 32;

  HMODULE module = GetModuleHandleW(nullptr);
  if (!module) return std::nullopt;
  win32::IconHandle icon(static_cast<HICON>(
      LoadImageW(module, MAKEINTRESOURCEW(32512), IMAGE_ICON, width, height, LR_DEFAULTCOLOR)));
  if (!icon) return std::nullopt;

  ICONINFO parts{};
  if (!GetIconInfo(icon.get(), &parts)) return std::nullopt;
  win32::BitmapHandle colour(parts.hbmColor);
  win32::BitmapHandle mask(parts.hbmMask);
  if (!colour) return std::nullopt;  // a monochrome icon

  win32::DcHandle dc(CreateCompatibleDC(nullptr));
  if (!dc) return std::nullopt;
  auto pixels = read_bitmap(dc.get(), colour.get(), width, height);
  if (!pixels) return std::nullopt;

  // No alpha channel at all: take transparency from the mask.
  bool has_alpha = false;
  for (std::size_t i = 3; i < pixels->size(); i += 4) has_alpha |= (*pixels)[i] != 0;
  if (!has_alpha) {
    auto mask_pixels = read_bitmap(dc.get(), mask.get(), width, height);
    if (!mask_pixels) return std::nullopt;
    const std::size_t n = std::min(pixels->size(), mask_pixels->size());
    for (std::size_t i = 0; i + 3 < n; i += 4) (*pixels)[i + 3] = (*mask_pixels)[i] == 0 ? 255 : 0;
  }
  for (std::size_t i = 0; i + 3 < pixels->size(); i += 4) std::swap((*pixels)[i], (*pixels)[i + 2]);  // BGRA -> RGBA

  return WindowIcon{.width = static_cast<std::uint32_t>(width),
                    .height = static_cast<std::uint32_t>(height),
                    .rgba = std::move(*pixels)};
}

}  // namespace corvander::platform
