// Member names of AADownloadState.
#include "resources/AADownloadState.h"

std::string NameOf(AADownloadState state) {
  switch (state) {
    case AADownloadState::None: return "None";
    case AADownloadState::UpdateCatalogFailed: return "UpdateCatalogFailed";
    case AADownloadState::UpdateCatalogSucceed: return "UpdateCatalogSucceed";
    case AADownloadState::DownloadSucceed: return "DownloadSucceed";
  }
  return std::to_string(static_cast<int32_t>(state));
}
