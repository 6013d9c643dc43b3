// ResourceSystem: the first-package download and the remote content version.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "platform/engine/Application.h"
#include "platform/engine/PlayerPrefs.h"
#include "platform/engine/WebRequest.h"
#include "resources/ABResDownloadProxy.h"
#include "resources/ContentTexts.h"
#include "resources/ResourceSystem.h"

namespace {

// RFC 3986 remove_dot_segments.
std::string RemoveDotSegments(std::string in) {
  // Each round shortens the input or moves one segment to out. For "/a/b/../c", out grows to
  // "/a/b", "/../c" cuts it back to "/a" and leaves "/c", and the result is "/a/c".
  std::string out;
  while (!in.empty()) {
    if (in.rfind("../", 0) == 0)
      in.erase(0, 3);
    else if (in.rfind("./", 0) == 0)
      in.erase(0, 2);
    else if (in.rfind("/./", 0) == 0)
      in.replace(0, 3, "/");
    else if (in == "/.")
      in = "/";
    else if (in.rfind("/../", 0) == 0 || in == "/..") {
      in = in.size() == 3 ? "/" : in.substr(3);
      // Drops the last segment together with its slash. When out holds no slash it is emptied, so
      // surplus ".." segments cannot climb above the root.
      auto slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..")
      in.clear();
    else {
      // A leading slash belongs to its segment, so the search starts behind it: "/a/b" moves "/a"
      // and leaves "/b". Searching from 0 would find that same slash, move nothing and loop
      // forever.
      size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      out += in.substr(0, next);
      in.erase(0, next == std::string::npos ? in.size() : next);
    }
  }
  return out;
}

// Percent-encodes the bytes a URI path cannot hold (space, controls, non-ASCII, and the like) in
// upper-case hex, as WebRequest::ToUrl does; reserved characters and "%XX" triplets stay.
std::string EncodePath(const std::string& path) {
  auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    // The zero byte is excluded first because strchr also matches the terminator of its set and
    // would let it through.
    bool keep = c != 0 && (std::isalnum(c) || std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr);
    // A percent sign stays only in front of two hex digits: "%2F" is kept as it is, while the sign
    // in "%zz" or in a trailing "%2" becomes "%25".
    if (c == '%') keep = i + 2 < path.size() && isHex(path[i + 1]) && isHex(path[i + 2]);
    if (keep)
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Resolves a relative file name against an absolute hierarchical base address; none when base
// is not such an address. The path of the result is percent-encoded.
std::optional<std::string> ResolveAgainst(const std::string& base, const std::string& name) {
  // The scheme must begin with a letter and may go on with letters, digits, "+", "-" and ".". A
  // plain path such as "/data/x" has no colon and is refused here.
  size_t colon = base.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(base[0])))
    return std::nullopt;
  for (size_t k = 1; k < colon; ++k) {
    char c = base[k];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  if (base.compare(colon, 3, "://") != 0) return std::nullopt;
  std::string scheme = base.substr(0, colon);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string rest = base.substr(colon + 3);
  // Query and fragment go before the path is split, since a slash inside them would otherwise
  // count as the last slash of the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  size_t pathAt = rest.find('/');
  std::string authority = rest.substr(0, pathAt);
  std::string path = pathAt == std::string::npos ? "/" : rest.substr(pathAt);
  if (authority.empty() && scheme != "file") return std::nullopt;
  std::string host = authority;
  // User information is split off, with its "@", so that lowering the case of the host leaves it
  // unchanged.
  size_t at = host.rfind('@');
  std::string userInfo = at == std::string::npos ? "" : host.substr(0, at + 1);
  if (at != std::string::npos) host = host.substr(at + 1);
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if ((scheme == "http" && host.ends_with(":80")) || (scheme == "https" && host.ends_with(":443")))
    host.erase(host.rfind(':'));
  // The name replaces what follows the last slash: "/cdn/v1/x.json" with "res_version.txt" gives
  // "/cdn/v1/res_version.txt". A folder therefore needs its closing slash, or its last part is
  // lost.
  path = EncodePath(RemoveDotSegments(path.substr(0, path.rfind('/') + 1) + name));
  return scheme + "://" + userInfo + host + path;
}

}  // namespace

std::vector<std::string> ResourceSystem::DownLoadedLabels() const {
  // The key contains the application version, so labels recorded under one version are not read
  // under another.
  const std::string text =
      engine::PlayerPrefs::GetString(std::string(downLoadedKey) + "_" + engine::Application::version(), "");
  std::vector<std::string> labels;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    // Empty pieces are kept: "a,,b" gives three labels, and an empty text gives one empty label,
    // not an empty list.
    labels.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return labels;
}

engine::Routine ResourceSystem::CheckFirstPackageResources() {
  WriteAASLog("[AAS] 开始检查首包资源下载需求", 0);
  if (ABResDownloadProxy::DownloadAllRequiredResourcesCoroutine) {
    co_await ABResDownloadProxy::DownloadAllRequiredResourcesCoroutine();
  } else {
    WriteAASLog("[AAS] ABResDownloadProxy.DownloadAllRequiredResourcesCoroutine 未初始化，跳过首包资源检查", 1);
  }
  WriteAASLog("[AAS] ABResDownloadManager首包资源检查完成", 0);
  // Saved before the report, so the callback already finds the new state. ClearCachedCatalog
  // neither resets nor restores anything for DownloadSucceed. An unset download hook leads here
  // too.
  ChangeCatalogState(AADownloadState::DownloadSucceed);
  if (OnCheckCompleteNoUpdate) OnCheckCompleteNoUpdate();
}

void ResourceSystem::DownloadAsset() { StartCoroutine(DownloadAssets()); }

engine::Routine ResourceSystem::DownloadAssets() {
  std::vector<std::string> keys = DownLoadedLabels();
  keys.push_back(AAS_BaseResLabel);
  downloadHandle = content::ContentSystem::DownloadDependenciesAsync(keys, content::MergeMode::Union, false);
  // The completion callback may run after the component is gone, so it holds a Ref and tests it
  // instead of capturing this.
  engine::Ref<ResourceSystem> self(this);
  downloadHandle.Completed([self](content::OperationHandle h) {
    if (self) self->OnDownloadComplete(h);
  });
  // With no size to measure against, the routine ends without reporting progress.
  if (totalDownloadSize < 1) {
    content::ContentSystem::Release(downloadHandle);
    co_return;
  }
  while (!downloadHandle.IsDone()) {
    content::DownloadStatus status = downloadHandle.GetDownloadStatus();
    // The second argument is the total size, not the amount downloaded so far.
    if (OnUpdate) OnUpdate(status.Percent(), static_cast<float>(totalDownloadSize));
    co_await engine::NextFrame{};
  }
  content::ContentSystem::Release(downloadHandle);
}

// Success leads on to UpdateResVersion and then to DownloadFirstPackageResourcesAfterContent,
// which calls OnCompleteDownload. A failed download or version update ends in OnDownloadFailed
// instead.
void ResourceSystem::OnDownloadComplete(content::OperationHandle handle) {
  if (handle.Status() != content::AsyncOperationStatus::Succeeded) {
    WriteAASLog("[AAS] Content资源下载失败，触发失败回调", 2);
    if (OnDownloadFailed) OnDownloadFailed();
    return;
  }
  WriteAASLog("[AAS] Content基础资源下载步骤结束", 1);
  if (!handle.IsDone()) {
    WriteAASLog("[AAS] Content基础资源下载未完成，触发失败回调", 2);
    if (OnDownloadFailed) OnDownloadFailed();
    return;
  }
  WriteAASLog("[AAS] Content基础资源下载完成，开始更新版本信息", 0);
  engine::Ref<ResourceSystem> self(this);
  StartCoroutine(UpdateResVersion([self](bool ok) {
    if (!self) return;
    if (ok) {
      WriteAASLog("[AAS] 版本信息更新成功，开始下载首包资源", 0);
      // Runs as a routine of its own, so UpdateResVersion does not wait for it before disposing of
      // its request.
      self->StartCoroutine(self->DownloadFirstPackageResourcesAfterContent());
    } else {
      WriteAASLog("[AAS] 版本信息更新失败，触发失败回调", 2);
      if (self->OnDownloadFailed) self->OnDownloadFailed();
    }
  }));
}

engine::Routine ResourceSystem::DownloadFirstPackageResourcesAfterContent() {
  WriteAASLog("[AAS] 开始下载首包资源（BaseResLabel + 等级0 + 当前玩家等级及以下的所有资源）", 0);
  if (ABResDownloadProxy::DownloadAllRequiredResourcesCoroutine) {
    co_await ABResDownloadProxy::DownloadAllRequiredResourcesCoroutine();
  } else {
    WriteAASLog("[AAS] ABResDownloadProxy.DownloadAllRequiredResourcesCoroutine 未初始化，跳过首包资源下载", 1);
  }
  WriteAASLog("[AAS] ABResDownloadManager首包资源下载完成", 0);
  // Reached only after the content version was stored, so DownloadSucceed on this road implies a
  // recorded version.
  ChangeCatalogState(AADownloadState::DownloadSucceed);
  if (OnCompleteDownload) OnCompleteDownload();
}

std::string ResourceSystem::GetRemoteResVersionFileUrl() const {
  const std::string location = GetRemoteLocation();
  if (location.empty()) return {};
  // An address that is not absolute counts as no location.
  return ResolveAgainst(location, Project_Catalog_ResVersionFileName).value_or("");
}

// The callback runs once on each road: with false for a missing address, a failed request or an
// unusable body, and with true after the number is saved.
engine::Routine ResourceSystem::UpdateResVersion(std::function<void(bool)> callback) {
  const std::string url = GetRemoteResVersionFileUrl();
  if (url.empty()) {
    WriteAASLog("[AAS] RemoteResVersionFile url is empty", 2);
    if (callback) callback(false);
    co_return;
  }
  WriteAASLog("[AAS] UpdateVersionInfo : " + url, 1);
  auto request = engine::WebRequest::Get(url);
  request->maxDownloadBytes = kMaxResVersionBytes;  // one number: an endless body ends here
  co_await request->SendWebRequest();

  bool stored = false;
  if (request->result() != engine::WebRequestResult::Success) {
    WriteAASLog(fmt::format("[AAS] UpdateVersionInfo failed : {0}, ResponseCode: {1}", request->error(),
                            request->responseCode()),
                2);
  } else {
    const std::string body = request->downloadHandler()->text();
    WriteAASLog("[AAS] 成功下载res_version.txt，内容: '" + body + "'", 1);
    if (body.empty()) {
      WriteAASLog("[AAS] UpdateVersionInfo failed : empty", 2);
    } else if (auto n = content_texts::ParseContentVersion(body); !n) {
      WriteAASLog("[AAS] UpdateVersionInfo failed : not a number, content: '" + body + "'", 2);
    } else {
      const int old = engine::PlayerPrefs::GetInt(Project_Catalog_ResVersion, -1);
      // The number is not compared with the old one, so a lower remote version replaces a higher
      // local one. Failed roads leave the recorded value alone.
      engine::PlayerPrefs::SetInt(Project_Catalog_ResVersion, *n);
      engine::PlayerPrefs::Save();
      WriteAASLog(fmt::format("[AAS] 资源版本号更新成功: {0} -> {1}", old, *n), 1);
      WriteAASLog(fmt::format("[AAS] 验证保存结果: {0}", engine::PlayerPrefs::GetInt(Project_Catalog_ResVersion, -1)),
                  1);
      stored = true;
    }
  }
  // Called before Dispose, so the request still exists while the callback runs.
  if (callback) callback(stored);
  request->Dispose();
}
