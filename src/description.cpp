/*
 * Gathers the compiled-in constants with the caller's assets and icon into one record, or returns
 * the error when the package information cannot be made.
 */
#include "description.h"

namespace corvander {
namespace {
// Must have static storage: the description keeps a span over it, which would dangle over a local
// array.
constexpr WindowEntry windows[] = {main_window_entry};
}

std::expected<AppDescription, std::string> build_description(AssetTable assets,
                                                         std::optional<WindowIcon> default_window_icon) {
  auto package = make_package_info(identity);
  if (!package) return std::unexpected(package.error());
  return AppDescription{
      .identity = identity,
      .package = std::move(*package),
      .packaging_icons = packaging_icons,
      .default_window_icon = std::move(default_window_icon),
      .windows = windows,
      .assets = assets,
      .security = security_settings,
      .permissions = &permission_table,
      .permission_catalogue = permission_catalogue(),
  };
}

}  // namespace corvander
