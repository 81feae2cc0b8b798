#pragma once
// What GL the machine has, for how the web view draws. Loading a GL driver
// takes tens of milliseconds and maps it for good, so the question is put
// in a child process as the process starts, beside GTK's start and the
// window, and its answer taken when the web view's settings are made.

#include "rendering.h"

#include <optional>
#include <string>

namespace corvander::gtk {

// Forks the child that asks EGL for a context and its GL_RENDERER. Called
// once, first thing in the process (while it has no other thread).
void start_renderer_probe();

// The facts for the rendering rule (waiting for the child if need be, a
// couple of seconds at most): the user's forced mode, whether a render
// node exists, and the renderer's name when one could be had.
struct RendererProbe {
  bool gpu_device = true;
  std::optional<std::string> renderer;
  std::optional<std::string> forced;
  RendererFacts facts() const { return {.gpu_device = gpu_device, .renderer = renderer, .forced = forced}; }
};
const RendererProbe& renderer_probe_result();

}  // namespace corvander::gtk
