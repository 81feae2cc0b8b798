#pragma once

namespace corvander {

// The whole program: bridge key, application description, shell, event loop.
[[noreturn]] void run();

}  // namespace corvander
