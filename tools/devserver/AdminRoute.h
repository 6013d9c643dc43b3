// Admin routes of the dev server: answered only to loopback clients, JSON in and out.
#pragma once

#include <functional>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace devserver {

bool IsLoopback(const std::string& addr);
void SendJson(httplib::Response& res, int status, const nlohmann::json& j);
// Registers an admin route (GET, DELETE or POST) whose handler maps the JSON body to the answer;
// errors become 400 answers, non-loopback callers get 403.
void Admin(httplib::Server& server, const std::string& method, const std::string& path,
           std::function<nlohmann::json(const nlohmann::json&)> handler);

}  // namespace devserver
