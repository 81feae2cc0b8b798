#pragma once
// The application description: the compiled-in record the shell is started
// with. Built once per process, read-only afterwards.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets.h"
#include "identity.h"
#include "permissions.h"
#include "window.h"

namespace corvander {

enum class BridgePattern { direct, isolated };

struct SecuritySettings {
  std::optional<std::string_view> content_security_policy;  // none
  bool freeze_prototype = false;
  std::span<const std::pair<std::string_view, std::string_view>> extra_headers;  // none
  bool local_file_scheme = false;
  BridgePattern bridge_pattern = BridgePattern::direct;
  bool global_api_object = false;
};

inline constexpr SecuritySettings security_settings{};

struct AppDescription {
  Identity identity;
  PackageInfo package;
  std::span<const std::string_view> packaging_icons;
  std::optional<WindowIcon> default_window_icon;
  std::span<const WindowEntry> windows;
  AssetTable assets;
  SecuritySettings security;
  const PermissionTable* permissions;
  std::vector<CatalogueEntry> permission_catalogue;
};

// Fails only when the compiled-in version does not parse.
std::expected<AppDescription, std::string> build_description(AssetTable assets,
                                                         std::optional<WindowIcon> default_window_icon);

}  // namespace corvander
