#include "rendering.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace corvander {
namespace {

// Software rasterisers by the names their GL_RENDERER strings carry:
// Mesa's llvmpipe, softpipe and the older swrast ("Software Rasterizer"),
// Vulkan's lavapipe behind Zink, and SwiftShader.
constexpr std::string_view software_renderers[] = {"llvmpipe", "softpipe", "swrast", "software rasterizer",
                                                   "lavapipe", "swiftshader"};

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
  const std::string name = lower(renderer);
  return std::ranges::any_of(software_renderers,
                             [&](std::string_view known) { return name.find(known) != std::string::npos; });
}

Canvas2D choose_canvas_2d(const RendererFacts& facts) {
  if (facts.forced == "software") return Canvas2D::cpu;
  if (facts.forced == "gpu") return Canvas2D::engine_default;
  if (!facts.gpu_device) return Canvas2D::cpu;
  if (facts.renderer && is_software_renderer(*facts.renderer)) return Canvas2D::cpu;
  // A GPU, or nothing known: the engine's own choice.
  return Canvas2D::engine_default;
}

}  // namespace corvander
