// ResourceSystem: local catalog versions, backups and restores.
//
// F is the local catalog (_catalogPath/_catalogName), H its hash, B the backup catalog and BH its
// hash. Catalog and hash files are written durably (catalog_files::WriteAllText).
#include <exception>
#include <filesystem>

#include <fmt/format.h>

#include "platform/content/ContentHash.h"
#include "platform/engine/Application.h"
#include "platform/engine/PlayerPrefs.h"
#include "platform/engine/Resources.h"
#include "resources/CatalogFiles.h"
#include "resources/ResourceSystem.h"
#include "resources/VersionNumber.h"

namespace fs = std::filesystem;
using catalog_files::Exists;
using content::HashPathOf;

namespace {

std::string FileName(const fs::path& p) { return p.filename().string(); }

// Removes both files of the backup pair (the hash first: a catalog alone is no backup).
void RemoveBackup(const std::string& B) {
  std::error_code ec;
  fs::remove(HashPathOf(B), ec);
  fs::remove(B, ec);
}

std::string ShippedHashName(std::string catalogName) {
  if (auto at = catalogName.rfind("_json"); at != std::string::npos) catalogName.replace(at, 5, "_hash");
  return catalogName;
}

}  // namespace

void ResourceSystem::CreateFolder(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) WriteAASLog("[AAS] 创建目录失败: " + path + ": " + ec.message(), 2);
}

bool ResourceSystem::WriteShipped(const std::string& F, const std::string& catalog, const std::string& H,
                                  const std::string& hash) {
  try {
    catalog_files::WriteAllText(F, catalog);
    catalog_files::WriteAllText(H, hash);
    return true;
  } catch (const std::exception& e) {
    WriteAASLog(std::string("[AAS] 写入catalog文件失败: ") + e.what(), 2);
    return false;
  }
}

std::pair<std::string, bool> ResourceSystem::PackageCatalogVersion() {
  std::string fileName = PlayerVersionFileName;
  auto asset = engine::Resources::LoadText(fileName.substr(0, fileName.size() - 4));
  if (asset) return {asset->text, true};
  return {PlayerVersionOverride, false};
}

std::string ResourceSystem::LocalCatalogVersion() const {
  std::string word = fs::path(_catalogName).stem().string();
  const std::string prefix = "catalog_";
  for (size_t at = word.find(prefix); at != std::string::npos; at = word.find(prefix)) word.erase(at, prefix.size());
  return word;
}

bool ResourceSystem::TryDeCompressCatalogInResources() {
  if (!engine::PlayerPrefs::IsStoreReadable()) {
    // The recorded versions are unknown, not absent: the first-install road would reset them and
    // replace the local catalog. Leave everything as it is.
    WriteAASLog("[AAS] 偏好设置无法读取，跳过解压，不按首次安装处理", 1);
    return false;
  }
  const std::string A = engine::Application::version();
  const std::string R = engine::PlayerPrefs::GetString(Project_Catalog_Version, A);
  const std::string F = LocalCatalogPath();
  const std::string H = HashPathOf(F);

  if (Exists(F) && Exists(H)) {
    // Only a recorded version that is provably newer holds the rewrite back; texts that are not
    // version numbers are compared as far as they can be, and never lock the catalog.
    const VersionOrder order = OrderOfVersionTexts(R, A);
    if (order == VersionOrder::Higher) {
      WriteAASLog("[AAS] Catalog版本(" + R + ")高于App版本(" + A + ")，跳过解压", 1);
      return false;
    }
    if (order == VersionOrder::Equal)
      WriteAASLog("[AAS] Catalog版本(" + R + ")等于App版本(" + A + ")，强制重新解压以确保catalog正确", 1);
  }

  CreateFolder(_catalogPath);
  auto catalog = engine::Resources::LoadText(_catalogNameInResources);
  auto hash = engine::Resources::LoadText(ShippedHashName(_catalogNameInResources));
  if (catalog && hash) {
    WriteAASLog("[AAS] 开始智能清理catalog文件，当前版本: " + A + ", 记录版本: " + R, 1);
    try {
      auto [P, fromOverride] = PackageCatalogVersion();
      if (fromOverride) WriteAASLog("[AAS] 新包的catalog版本（时间戳）: '" + P + "'", 1);
      std::string L = LocalCatalogVersion();
      if (L != P) {
        WriteAASLog("[AAS] 检测到catalog时间戳变化: '" + L + "' -> '" + P + "'，判定为大版本升级", 1);
        WriteAASLog("[AAS] 大版本升级，清理所有旧版本的catalog文件", 1);
        for (const auto& f : catalog_files::Matching(_catalogPath, "catalog_", ".json")) {
          fs::remove(f);
          WriteAASLog("[AAS] [大版本升级] 删除旧的catalog json文件: " + FileName(f), 1);
        }
        for (const auto& f : catalog_files::Matching(_catalogPath, "catalog_", ".hash")) {
          fs::remove(f);
          WriteAASLog("[AAS] [大版本升级] 删除旧的catalog hash文件: " + FileName(f), 1);
        }
      } else {
        WriteAASLog("[AAS] 小版本升级或首次安装，只清理当前版本的catalog文件", 1);
        if (Exists(F)) {
          fs::remove(F);
          WriteAASLog("[AAS] [小版本升级] 删除当前版本catalog文件: " + FileName(F), 1);
        }
        if (Exists(H)) {
          fs::remove(H);
          WriteAASLog("[AAS] [小版本升级] 删除当前版本hash文件: " + FileName(H), 1);
        }
      }
    } catch (const std::exception& e) {
      WriteAASLog(std::string("[AAS] 智能清理catalog文件时出错: ") + e.what(), 2);
      try {
        auto files = catalog_files::Matching(_catalogPath, "catalog_", ".json");
        auto hashes = catalog_files::Matching(_catalogPath, "catalog_", ".hash");
        files.insert(files.end(), hashes.begin(), hashes.end());
        for (const auto& f : files) {
          fs::remove(f);
          WriteAASLog("[AAS] [兜底方案] 删除catalog文件: " + FileName(f), 1);
        }
      } catch (const std::exception& e2) {
        WriteAASLog(std::string("[AAS] 兜底方案也失败: ") + e2.what(), 2);
      }
    }
    if (WriteShipped(F, catalog->text, H, hash->text))
      WriteAASLog("[AAS] TryDeCompressCatalogInResources Succeeded Last CatalogVersion = " + R +
                      " Current InstalledVersion = " + A,
                  1);
  } else {
    WriteAASLog("[AAS] TryDeCompressCatalogInResources Error", 2);
  }

  engine::PlayerPrefs::SetString(Project_Catalog_Version, A);

  const std::string V = engine::PlayerPrefs::GetString(AAS_LastAppVersion, "");
  bool changed = false;
  if (V.empty() || V != A) {
    engine::PlayerPrefs::SetString(AAS_LastAppVersion, A);
    engine::PlayerPrefs::Save();
    WriteAASLog("[AAS] 检测到版本变化（" + V + " -> " + A + "），清理Content缓存", 1);
    changed = true;
  } else {
    WriteAASLog("[AAS] 版本未变化（" + A + "），保留现有缓存以提升性能", 1);
  }

  const int N = engine::PlayerPrefs::GetInt(Project_Catalog_ResVersion, -1);
  if (changed || N == -1) {
    WriteAASLog(fmt::format("[AAS] 重置资源版本号: 首次安装或版本变化 (当前资源版本: {0})", N), 1);
    engine::PlayerPrefs::SetInt(Project_Catalog_ResVersion, 0);
  } else {
    WriteAASLog(fmt::format("[AAS] 保留现有资源版本号: {0}", N), 1);
  }

  ChangeCatalogState(AADownloadState::None);

  if (changed) {
    WriteAASLog("[AAS] 清理ResourceLocators，但保留bundle缓存", 1);
    content::ContentSystem::ClearResourceLocators();
    return true;
  }
  return false;
}

void ResourceSystem::ChangeCatalogState(AADownloadState state) {
  WriteAASLog("[AAS] CatalogState 变更 : " + NameOf(state), 1);
  engine::PlayerPrefs::SetInt(Project_Catalog_State, static_cast<int>(state));
  engine::PlayerPrefs::Save();
}

void ResourceSystem::ClearCachedCatalog() {
  auto S = static_cast<AADownloadState>(engine::PlayerPrefs::GetInt(Project_Catalog_State, 0));
  WriteAASLog("[AAS] 上一次更新状态：" + NameOf(S), 1);
  if (S == AADownloadState::UpdateCatalogFailed) {
    WriteAASLog("[AAS] 上次catalog更新失败，重置状态继续", 1);
    ChangeCatalogState(AADownloadState::None);
  } else if (S == AADownloadState::UpdateCatalogSucceed) {
    WriteAASLog("[AAS] 上次catalog更新成功但资源下载可能未完成", 1);
    WriteAASLog("[AAS] 检查是否需要从备份恢复catalog", 1);
    SwitchBackToBakedCatalog(
        [](bool restored) {
          WriteAASLog(restored ? "[AAS] 已从备份恢复catalog，清理状态" : "[AAS] 备份恢复失败，但继续执行", 1);
        },
        false);
  }
}

void ResourceSystem::BakCurrentCatalogFile() {
  const std::string F = LocalCatalogPath();
  const std::string B = BakCatalogPath();
  try {
    // The backup is the local catalog and its hash, moved as one. A local catalog without its
    // hash (or a hash without its catalog) gives no backup: copying the half that is there would
    // put it beside the other half of the previous backup.
    const bool hasF = Exists(F);
    const bool hasH = Exists(HashPathOf(F));
    if (hasF && hasH) {
      catalog_files::CopyPairReplace(F, HashPathOf(F), B, HashPathOf(B));
    } else if (hasF || hasH) {
      WriteAASLog("[AAS] BakCurrentCatalogFile: " +
                      (hasF ? FileName(F) + " has no hash file beside it"
                            : FileName(HashPathOf(F)) + " has no catalog beside it") +
                      ": no backup is kept",
                  1);
      RemoveBackup(B);
    }
  } catch (const std::exception& e) {
    WriteAASLog(std::string("[AAS] BakCurrentCatalogFile Error: ") + e.what(), 2);
    // Half a backup (or the previous run's) is no backup: without both files a later restore
    // reports false and the loading screen falls back to the shipped catalog.
    RemoveBackup(B);
  }
}

void ResourceSystem::SwitchBackToBakedCatalog(std::function<void(bool)> callback, bool loadContentCatalog) {
  const std::string F = LocalCatalogPath();
  const std::string B = BakCatalogPath();
  bool hasB = Exists(B);
  bool hasBH = Exists(HashPathOf(B));
  try {
    // Only a whole backup is copied: a backup catalog beside the current hash (or the other way
    // round) would be a pair that does not belong together.
    if (hasB && hasBH) catalog_files::CopyPairReplace(B, HashPathOf(B), F, HashPathOf(F));
  } catch (const std::exception& e) {
    // A restore that could not be written is no restore: the caller falls back to the shipped
    // catalog. The local pair is as it was, or (a failure between the renames) a catalog without
    // its hash, which no one takes for a pair.
    WriteAASLog(std::string("[AAS] SwitchBackToBakedCatalog Error: ") + e.what(), 2);
    hasBH = false;
  }
  if (!(hasB && hasBH)) {
    if (callback) callback(false);
    return;
  }
  ChangeCatalogState(AADownloadState::None);
  if (!loadContentCatalog) {
    if (callback) callback(true);
    return;
  }
  content::ContentSystem::ClearResourceLocators();
  auto load = content::ContentSystem::LoadContentCatalogAsync(F);
  load.Completed([callback](content::Handle<content::IResourceLocator> h) {
    if (callback) callback(h.Status() == content::AsyncOperationStatus::Succeeded);
    content::ContentSystem::Release(h);
  });
}

void ResourceSystem::SwitchBackToCatalogInResources(std::function<void()> callback) {
  const std::string A = engine::Application::version();
  const std::string F = LocalCatalogPath();
  const std::string H = HashPathOf(F);

  CreateFolder(_catalogPath);
  auto catalog = engine::Resources::LoadText(_catalogNameInResources);
  auto hash = engine::Resources::LoadText(ShippedHashName(_catalogNameInResources));
  if (catalog && hash) {
    WriteAASLog("[AAS] 从Resources恢复catalog前，执行智能清理", 1);
    try {
      auto [P, fromOverride] = PackageCatalogVersion();
      if (fromOverride) WriteAASLog("[AAS] [SwitchBackToCatalogInResources] 新包的catalog版本: '" + P + "'", 1);
      std::string L = LocalCatalogVersion();
      if (L != P) {
        WriteAASLog("[AAS] [SwitchBackToCatalogInResources] 检测到catalog版本变化，清理所有旧文件", 1);
        for (const auto& f : catalog_files::Matching(_catalogPath, "catalog_", ".json")) {
          fs::remove(f);
          WriteAASLog("[AAS] [SwitchBackToCatalogInResources] 删除旧的catalog json文件: " + FileName(f), 1);
        }
        for (const auto& f : catalog_files::Matching(_catalogPath, "catalog_", ".hash")) {
          fs::remove(f);
          WriteAASLog("[AAS] [SwitchBackToCatalogInResources] 删除旧的catalog hash文件: " + FileName(f), 1);
        }
      } else {
        WriteAASLog("[AAS] [SwitchBackToCatalogInResources] catalog版本未变化，只清理当前版本文件", 1);
        if (Exists(F)) fs::remove(F);
        if (Exists(H)) fs::remove(H);
      }
    } catch (const std::exception& e) {
      WriteAASLog(std::string("[AAS] [SwitchBackToCatalogInResources] 智能清理失败: ") + e.what(), 2);
      try {
        for (const auto& f : catalog_files::Matching(_catalogPath, "catalog_", "")) {
          if (f.filename().string().find('.', 8) == std::string::npos) continue;
          std::error_code ec;
          fs::remove(f, ec);
        }
      } catch (const std::exception&) {
      }
    }
    if (WriteShipped(F, catalog->text, H, hash->text)) WriteAASLog("[AAS] SwitchBackToCatalogInResources Succeeded", 1);
  } else {
    WriteAASLog("[AAS] SwitchBackToCatalogInResources Error", 2);
  }

  engine::PlayerPrefs::SetString(Project_Catalog_Version, A);
  ChangeCatalogState(AADownloadState::None);

  if (Exists(F)) {
    content::ContentSystem::ClearResourceLocators();
    auto load = content::ContentSystem::LoadContentCatalogAsync(F);
    load.Completed([callback](content::Handle<content::IResourceLocator> h) {
      if (callback) callback();
      content::ContentSystem::Release(h);
    });
  } else if (callback) {
    callback();
  }
}
