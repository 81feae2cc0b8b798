#pragma once
// What every backend's shell holds: the description, the run's key, and the
// core objects made from them. Portable: no platform header.

#include <string>

#include "assets.h"
#include "bridge.h"
#include "description.h"
#include "url.h"

namespace corvander::platform {

struct ShellCommon {
  ShellCommon(const AppDescription& desc, const BridgeKey& k, std::string_view app_origin_,
              std::string_view bridge_origin)
      : description(desc),
        key(k),
        bridge(k, *desc.permissions, bridge_origin),
        app_origin(app_origin_),
        // The allowed origin is fixed once, from the main window's start address.
        allow_origin(origin_of(start_address(app_origin_, desc.windows.front().url))),
        resolver{description.assets, app_origin, allow_origin} {}

  const AppDescription& description;
  const BridgeKey& key;
  const Bridge bridge;
  const std::string app_origin;
  const std::string allow_origin;
  const AssetResolver resolver;
};

}  // namespace corvander::platform
