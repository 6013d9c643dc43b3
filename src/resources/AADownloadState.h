// Catalog state of the resource system, persisted under "Project_Catalog_State".
#pragma once

#include <cstdint>
#include <string>

enum class AADownloadState : int32_t {
  None = 0,                  // no catalog update is in progress
  UpdateCatalogFailed = 1,   // the last catalog update failed
  UpdateCatalogSucceed = 2,  // the last catalog update succeeded; its download may not have finished
  DownloadSucceed = 3,       // the first-package check or download after the update has finished
};

// The member name ("UpdateCatalogFailed"), or the number itself for a value that is no member.
std::string NameOf(AADownloadState state);
