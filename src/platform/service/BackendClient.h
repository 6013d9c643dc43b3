// The game-backend service client: HTTP + JSON requests of our own protocol
// (docs/backend-protocol.md), sent through the engine's web requests.
//
//   service::BackendClient::Configure(service::ClientSettings::FromEngineSettings(2000));
//   service::BackendClient::LoginWithCustomId({.CustomId = id, .CreateAccount = true},
//       [](const service::LoginResult& r) { ... },
//       [](const service::ServiceError& e) { Log(e.GenerateErrorReport()); });
//
// Every operation returns at once; exactly one of its two handlers runs later, on the main
// thread (in the frame's network phase). Either handler may be absent. Operations other than
// the sign-in act for the player's account that signed in last and throw NotSignedInError at once,
// sending nothing, while no such sign-in has succeeded. The shared directory account keeps a
// session of its own: a sign-in with Account::Directory never replaces the player's session, and
// only the operations that take an Account can use it. A request that exceeds the time-out, a
// refused or dropped connection and an answer that is not what the operation expects all reach
// the error handler.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/service/ServiceTypes.h"

namespace service {

// The account a session belongs to: the player's own, or the directory account that every
// installation shares (the advertising-identifier binding's).
enum class Account { Player, Directory };

struct ClientSettings {
  std::string TitleId{};
  // Base address of the service, e.g. "http://127.0.0.1:8080".
  std::string Endpoint{};
  int RequestTimeoutMs = 2000;
  // SimplePutCall: the time allowed for the connection, and how long the transfer may move
  // (next to) nothing before it fails. A PUT has no limit on its whole duration.
  int PutConnectTimeoutMs = 2000;
  double PutStallSeconds = 30;

  // Title identifier from the setting "titleId", endpoint from "backendEndpoint"; the PUT's
  // connect time-out is the request time-out.
  static ClientSettings FromEngineSettings(int requestTimeoutMs);
};

class BackendClient {
 public:
  // Largest answer of a service operation; a longer one (announced or received) fails the call
  // with InvalidResponse, its bytes never kept.
  static constexpr uint64_t kMaxAnswerBytes = uint64_t{4} << 20;
  // Largest answer to SimplePutCall's PUT (an upload address answers a few bytes).
  static constexpr uint64_t kMaxPutAnswerBytes = uint64_t{64} << 10;

  // Settings for every later request of the process.
  static void Configure(ClientSettings settings);
  static const ClientSettings& settings();
  // True once a sign-in to that account has succeeded in this process.
  static bool IsClientLoggedIn(Account account = Account::Player);
  // Forgets both sessions (the next operations need a new sign-in).
  static void ForgetAllCredentials();

  // Stores the answer's session as the given account's. An answer whose session token is not a
  // valid header value (visible ASCII) fails with InvalidResponse and changes no session.
  static void LoginWithCustomId(const LoginWithCustomIdRequest& request, ResultCallback<LoginResult> onResult,
                                ErrorCallback onError, Account account = Account::Player);
  static void GetPlayerProfile(const GetPlayerProfileRequest& request, ResultCallback<GetPlayerProfileResult> onResult,
                               ErrorCallback onError);
  static void GetUserData(const GetUserDataRequest& request, ResultCallback<GetUserDataResult> onResult,
                          ErrorCallback onError, Account account = Account::Player);
  static void UpdateUserData(const UpdateUserDataRequest& request, ResultCallback<UpdateUserDataResult> onResult,
                             ErrorCallback onError, Account account = Account::Player);
  static void GetUserPublisherData(const GetUserDataRequest& request, ResultCallback<GetUserDataResult> onResult,
                                   ErrorCallback onError);
  static void UpdateUserPublisherData(const UpdateUserDataRequest& request,
                                      ResultCallback<UpdateUserDataResult> onResult, ErrorCallback onError);
  static void GetTitleData(const GetTitleDataRequest& request, ResultCallback<GetTitleDataResult> onResult,
                           ErrorCallback onError);
  static void GetTime(ResultCallback<GetTimeResult> onResult, ErrorCallback onError);
  static void WritePlayerEvent(const WriteEventRequest& request, ResultCallback<WriteEventResponse> onResult,
                               ErrorCallback onError);
  static void ExecuteFunction(const ExecuteFunctionRequest& request, ResultCallback<ExecuteFunctionResult> onResult,
                              ErrorCallback onError);
  static void SetObjects(const SetObjectsRequest& request, ResultCallback<SetObjectsResponse> onResult,
                         ErrorCallback onError, Account account = Account::Player);
  static void LinkCustomId(const LinkCustomIdRequest& request, ResultCallback<LinkCustomIdResult> onResult,
                           ErrorCallback onError);
  static void UpdateUserTitleDisplayName(const UpdateUserTitleDisplayNameRequest& request,
                                         ResultCallback<UpdateUserTitleDisplayNameResult> onResult,
                                         ErrorCallback onError);
  static void AddOrUpdateContactEmail(const AddOrUpdateContactEmailRequest& request,
                                      ResultCallback<AddOrUpdateContactEmailResult> onResult, ErrorCallback onError);
  static void InitiateFileUploads(const InitiateFileUploadsRequest& request,
                                  ResultCallback<InitiateFileUploadsResponse> onResult, ErrorCallback onError);
  static void AbortFileUploads(const AbortFileUploadsRequest& request,
                               ResultCallback<AbortFileUploadsResponse> onResult, ErrorCallback onError);
  static void FinalizeFileUploads(const FinalizeFileUploadsRequest& request,
                                  ResultCallback<FinalizeFileUploadsResponse> onResult, ErrorCallback onError);

  // Plain HTTP PUT of bytes to an address (e.g. an upload address) with no headers of its own,
  // limited by PutConnectTimeoutMs and PutStallSeconds instead of the request time-out: a large
  // upload on a slow network may take as long as it keeps moving. onSuccess receives the
  // response body; onError the HTTP layer's error text (network failure, a stall, an HTTP
  // error status or an answer longer than kMaxPutAnswerBytes). An address that is not http or
  // https is not sent to: onError is called in a later frame (at once when no engine runs).
  static void SimplePutCall(const std::string& url, std::vector<uint8_t> bytes,
                            std::function<void(const std::vector<uint8_t>&)> onSuccess,
                            std::function<void(const std::string&)> onError);
};

}  // namespace service
