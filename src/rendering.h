#pragma once
// How the web view draws, chosen for the machine. Where the only GL there
// is a software rasteriser (a virtual machine, a remote desktop, a laptop
// whose driver failed and fell back to Mesa's), drawing 2D canvases
// through GL costs far more than drawing them on the CPU (a canvas game
// draws two and a half to three times the frames on the CPU in the
// frame-rate benchmark): 2D canvases are drawn on the CPU there. The page's
// compositing stays on GL, since without it every frame of a CSS animation
// is painted again (a fifth of the frames in the same benchmark), and WebGL
// is unchanged. On a machine with a GPU nothing changes.

#include <optional>
#include <string_view>

namespace corvander {

// What the backend found out about the machine's GL.
struct RendererFacts {
  bool gpu_device = true;                    // a render node (or the platform's equivalent) exists
  std::optional<std::string_view> renderer;  // GL_RENDERER of a context made the way the engine makes one
  // A user's word for a bug report: CORVANDER_RENDERING=software or =gpu.
  std::optional<std::string_view> forced;
};

enum class Canvas2D {
  engine_default,  // the engine's own choice (GL where it has it)
  cpu,             // 2D canvases drawn on the CPU
};

// The environment variable a user sets to force either mode.
inline constexpr std::string_view rendering_variable = "CORVANDER_RENDERING";

// Whether a GL_RENDERER string names a software rasteriser.
bool is_software_renderer(std::string_view renderer);

Canvas2D choose_canvas_2d(const RendererFacts& facts);

}  // namespace corvander
