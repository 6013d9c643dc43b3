// The local backend's HTTP routes: protocol operations, the upload blob store and the admin
// endpoint (loopback only).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "AdminRoute.h"
#include "DevServer.h"
#include "platform/engine/JsonReader.h"

namespace devserver {

bool IsLoopback(const std::string& addr) {
  return addr == "::1" || addr.rfind("127.", 0) == 0 || addr == "::ffff:127.0.0.1";
}

void SendJson(httplib::Response& res, int status, const nlohmann::json& j) {
  res.status = status;
  res.set_content(j.dump(), "application/json");
}

void Admin(httplib::Server& server, const std::string& method, const std::string& path,
           std::function<nlohmann::json(const nlohmann::json&)> handler) {
  auto wrapped = [handler](const httplib::Request& req, httplib::Response& res) {
    if (!IsLoopback(req.remote_addr)) {
      SendJson(res, 403, {{"error", {{"code", 403}, {"name", "Forbidden"}, {"message", "admin is loopback only"}}}});
      return;
    }
    auto body =
        req.body.empty() ? std::optional<nlohmann::json>(nlohmann::json::object()) : engine::TryParseJson(req.body);
    try {
      if (!body) throw std::invalid_argument("the body is not JSON");
      SendJson(res, 200, handler(*body));
    } catch (const ApiError& e) {
      SendJson(res, e.http, e.Body());
    } catch (const std::exception& e) {
      SendJson(res, 400, {{"error", {{"code", 400}, {"name", "BadAdminRequest"}, {"message", e.what()}}}});
    }
  };
  if (method == "GET")
    server.Get(path, wrapped);
  else if (method == "DELETE")
    server.Delete(path, wrapped);
  else
    server.Post(path, wrapped);
}

namespace {

constexpr const char* kTitleHeader = "X-Bootlayer-Title";
constexpr const char* kSessionHeader = "X-Bootlayer-Session";

struct Call {
  const httplib::Request& req;
  nlohmann::json body;
  std::string title;
  std::string player;  // empty for operations without a session
};

using Handler = std::function<nlohmann::json(Call&)>;

// Answers with the faults that apply; true when the call has been answered (or dropped).
bool ApplyFaults(Backend& backend, const std::string& path, httplib::Response& res) {
  for (const Fault& f : backend.faults.Take(path)) {
    switch (f.kind) {
      case Fault::Kind::Delay: std::this_thread::sleep_for(std::chrono::milliseconds(f.delayMs)); break;
      case Fault::Kind::Fail:
        SendJson(res, f.httpCode, ApiError(f.httpCode, f.errorCode, f.errorName, f.message).Body());
        return true;
      case Fault::Kind::Garbage:
        res.status = f.httpCode;
        res.set_content(f.body, "application/json");
        return true;
      case Fault::Kind::Drop:
      case Fault::Kind::Truncate: {
        // Announces a longer body than is sent, then closes the connection.
        std::string partial = f.kind == Fault::Kind::Drop ? std::string() : f.body;
        res.status = 200;
        res.set_content_provider(partial.size() + 64, "application/json",
                                 [partial](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset < partial.size())
                                     sink.write(partial.data() + offset, partial.size() - offset);
                                   return false;
                                 });
        return true;
      }
    }
  }
  return false;
}

void SendTooLarge(httplib::Response& res, size_t limit) {
  SendJson(res, 413,
           ApiError(413, ApiCode::RequestTooLarge,
                    fmt::format("The request body is larger than the limit of {} bytes", limit))
               .Body());
  // The rest of the body is not read: the connection cannot carry another request.
  res.set_header("Connection", "close");
}

// The limit for this request's body: upload bytes (PUT) or a JSON body (everything else).
size_t BodyLimit(const Backend& backend, const httplib::Request& req) {
  return req.method == "PUT" ? backend.limits.maxBlobBytes : backend.limits.maxBodyBytes;
}

// The upload addresses: PUT /blob/<token>.
constexpr const char* kBlobRoute = R"(/blob/([0-9A-F]+))";

enum class BodyRead { Complete, TooLarge, Failed };

// Reads the request's body into `body`, refusing it (and reading no further) as soon as it
// passes `limit`: a body sent without a length never takes more memory than its route allows.
BodyRead ReadBody(const httplib::Request& req, const httplib::ContentReader& reader, size_t limit, std::string& body) {
  // httplib hands multipart bodies to another receiver; no operation takes one.
  if (req.is_multipart_form_data()) return BodyRead::Failed;
  bool tooLarge = false;
  const bool complete = reader([&](const char* data, size_t size) {
    if (size > limit - body.size()) {
      tooLarge = true;
      return false;
    }
    body.append(data, size);
    return true;
  });
  if (tooLarge) return BodyRead::TooLarge;
  return complete ? BodyRead::Complete : BodyRead::Failed;
}

// Answers a body that could not be read whole; true when it did so.
bool RefuseUnread(BodyRead read, httplib::Response& res, size_t limit) {
  switch (read) {
    case BodyRead::Complete: return false;
    case BodyRead::TooLarge: SendTooLarge(res, limit); return true;
    case BodyRead::Failed:
      // The answer a body that is no JSON object gets; the rest of it is not read.
      SendJson(res, 400, ApiError(400, ApiCode::InvalidRequest, "The request body is not a JSON object").Body());
      res.set_header("Connection", "close");
      return true;
  }
  return false;
}

// True when the announced Content-Length passes the limit (the body is then never read).
bool AnnouncedTooLarge(const Backend& backend, const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return false;
  const std::string text = req.get_header_value("Content-Length");
  errno = 0;
  char* end = nullptr;
  const unsigned long long length = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE) return false;  // httplib refuses it itself
  return length > BodyLimit(backend, req);
}

// True when the request goes to a route that reads its body as it comes, under its own limit:
// an operation (an unknown one included) or an upload address. Any other route gets its body
// whole, up to the largest limit, before its handler runs.
bool ReadsBodyAsItComes(const httplib::Request& req) {
  static const std::regex blob(kBlobRoute);
  if (req.method == "POST") return req.path.rfind("/api/", 0) == 0;
  return req.method == "PUT" && std::regex_match(req.path, blob);
}

// Refuses bodies over the limits before they are read: by the announced length (also in answer
// to "Expect: 100-continue"); the routes refuse bodies sent without a length while reading them,
// and a route that cannot do so refuses such a body before it reads any of it.
void InstallLimits(httplib::Server& server, Backend& b) {
  server.set_payload_max_length(std::max(b.limits.maxBodyBytes, b.limits.maxBlobBytes));
  server.set_expect_100_continue_handler([&b](const httplib::Request& req, httplib::Response& res) {
    if (!AnnouncedTooLarge(b, req)) return 100;
    SendTooLarge(res, BodyLimit(b, req));
    return 413;
  });
  server.set_pre_routing_handler([&b](const httplib::Request& req, httplib::Response& res) {
    if (req.has_header("Transfer-Encoding") && !req.has_header("Content-Length") && !ReadsBodyAsItComes(req) &&
        (req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE")) {
      SendJson(res, 411,
               ApiError(411, ApiCode::InvalidRequest,
                        "A body without a length is taken by the operations and upload "
                        "addresses only")
                   .Body());
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!AnnouncedTooLarge(b, req)) return httplib::Server::HandlerResponse::Unhandled;
    SendTooLarge(res, BodyLimit(b, req));
    return httplib::Server::HandlerResponse::Handled;
  });
  // httplib's own refusal of a body past the largest limit gets the error shape too.
  AddErrorHandler(server,
                  httplib::Server::HandlerWithResponse([&b](const httplib::Request& req, httplib::Response& res) {
                    if (res.status != 413 || !res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
                    SendTooLarge(res, BodyLimit(b, req));
                    return httplib::Server::HandlerResponse::Handled;
                  }));
}

void Api(httplib::Server& server, Backend& backend, const std::string& path, bool needsSession, Handler handler) {
  server.Post(path, [&backend, path, needsSession, handler](const httplib::Request& req, httplib::Response& res,
                                                            const httplib::ContentReader& reader) {
    backend.store.CountRequest(path);
    std::string text;
    if (RefuseUnread(ReadBody(req, reader, backend.limits.maxBodyBytes, text), res, backend.limits.maxBodyBytes))
      return;
    if (ApplyFaults(backend, path, res)) return;
    try {
      Call call{req, engine::TryParseJson(text).value_or(nullptr), req.get_header_value(kTitleHeader), {}};
      if (!call.body.is_object()) throw ApiError(400, ApiCode::InvalidRequest, "The request body is not a JSON object");
      backend.store.CheckTitle(call.title);
      if (needsSession) call.player = backend.store.PlayerForSession(req.get_header_value(kSessionHeader));
      SendJson(res, 200, handler(call));
    } catch (const ApiError& e) {
      SendJson(res, e.http, e.Body());
    } catch (const nlohmann::json::exception&) {
      // A field of a type the operation does not read: the caller's mistake, not the server's.
      SendJson(res, 400, ApiError(400, ApiCode::InvalidParams, "Invalid input parameters").Body());
    } catch (const std::exception& e) {
      SendJson(res, 500, ApiError(500, 1, "InternalError", e.what()).Body());
    }
  });
}

}  // namespace

void RegisterBackendRoutes(httplib::Server& server, Backend& b) {
  BackendStore& s = b.store;
  InstallLimits(server, b);
  Api(server, b, "/api/auth/custom-id/sign-in", false, [&s](Call& c) { return s.SignInWithCustomId(c.body); });
  Api(server, b, "/api/player/profile/get", true, [&s](Call& c) { return s.GetProfile(c.body); });
  Api(server, b, "/api/player/data/get", true,
      [&s](Call& c) { return s.GetData("player", c.title, c.player, c.body); });
  Api(server, b, "/api/player/data/update", true,
      [&s](Call& c) { return s.UpdateData("player", c.title, c.player, c.body); });
  Api(server, b, "/api/publisher/data/get", true,
      [&s](Call& c) { return s.GetData("publisher", c.title, c.player, c.body); });
  Api(server, b, "/api/publisher/data/update", true,
      [&s](Call& c) { return s.UpdateData("publisher", c.title, c.player, c.body); });
  Api(server, b, "/api/title/data/get", true, [&s](Call& c) { return s.GetTitleData(c.title, c.body); });
  Api(server, b, "/api/time/get", true, [](Call&) { return nlohmann::json{{"time", NowIso()}}; });
  Api(server, b, "/api/events/write", true, [&s](Call& c) { return s.WriteEvent(c.title, c.player, c.body); });
  Api(server, b, "/api/functions/run", true, [&s](Call& c) { return s.RunFunction(c.player, c.body); });
  Api(server, b, "/api/entity/objects/set", true, [&s](Call& c) { return s.SetObjects(c.player, c.body); });
  Api(server, b, "/api/account/custom-id/link", true, [&s](Call& c) { return s.LinkCustomId(c.player, c.body); });
  Api(server, b, "/api/account/display-name/update", true,
      [&s](Call& c) { return s.UpdateDisplayName(c.player, c.body); });
  Api(server, b, "/api/account/contact-email/set", true, [&s](Call& c) { return s.SetContactEmail(c.player, c.body); });
  Api(server, b, "/api/files/upload/initiate", true,
      [&b](Call& c) { return b.store.InitiateUpload(c.player, c.body, b.baseUrl + "/blob/"); });
  Api(server, b, "/api/files/upload/abort", true, [&s](Call& c) { return s.AbortUpload(c.player, c.body); });
  Api(server, b, "/api/files/upload/finalize", true, [&s](Call& c) { return s.FinalizeUpload(c.player, c.body); });

  // An operation that does not exist reads its body under the operations' limit too, then
  // answers as an unknown path does.
  server.Post(R"(/api/.*)",
              [&b](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                std::string text;
                if (RefuseUnread(ReadBody(req, reader, b.limits.maxBodyBytes, text), res, b.limits.maxBodyBytes))
                  return;
                res.status = 404;
              });

  server.Put(kBlobRoute,
             [&b](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
               b.store.CountRequest("/blob");
               std::string bytes;
               if (RefuseUnread(ReadBody(req, reader, b.limits.maxBlobBytes, bytes), res, b.limits.maxBlobBytes))
                 return;
               if (ApplyFaults(b, "/blob", res)) return;
               if (!b.store.PutBlob(req.matches[1], bytes)) {
                 res.status = 404;
                 res.set_content("unknown upload address", "text/plain");
                 return;
               }
               res.status = 200;
               res.set_content("stored", "text/plain");
             });

  Admin(server, "POST", "/admin/faults", [&b](const nlohmann::json& j) {
    if (j.is_array())
      for (const auto& f : j) b.faults.Add(Fault::FromJson(f));
    else
      b.faults.Add(Fault::FromJson(j));
    return nlohmann::json::object();
  });
  Admin(server, "DELETE", "/admin/faults", [&b](const nlohmann::json&) {
    b.faults.Clear();
    return nlohmann::json::object();
  });
  Admin(server, "POST", "/admin/title-data", [&s](const nlohmann::json& j) {
    std::map<std::string, std::string> values;
    for (auto it = j.at("data").begin(); it != j.at("data").end(); ++it) values[it.key()] = it->get<std::string>();
    s.SetTitleData(j.value("title", s.options().titleId), values);
    return nlohmann::json::object();
  });
  Admin(server, "POST", "/admin/accounts", [&s](const nlohmann::json& j) {
    std::string player = s.EnsureAccount(j.at("customId").get<std::string>());
    if (j.contains("locations")) s.SetLocations(player, j["locations"]);
    return nlohmann::json{{"playerId", player}, {"entityId", s.EntityOf(player)}};
  });
  Admin(server, "POST", "/admin/player-data", [&s](const nlohmann::json& j) {
    std::string scope = j.value("scope", std::string("player"));
    if (scope != "player" && scope != "publisher") throw std::invalid_argument("scope must be player or publisher");
    std::string player = s.EnsureAccount(j.at("customId").get<std::string>());
    for (auto it = j.at("data").begin(); it != j.at("data").end(); ++it)
      s.SetPlayerDataValue(scope, j.value("title", s.options().titleId), player, it.key(), it->get<std::string>());
    return nlohmann::json{{"playerId", player}};
  });
  Admin(server, "POST", "/admin/content-root", [&s](const nlohmann::json& j) {
    s.SetContentRoot(j.at("root").get<std::string>());
    return nlohmann::json::object();
  });
  Admin(server, "GET", "/admin/events", [&s](const nlohmann::json&) { return s.Events(); });
}

}  // namespace devserver
