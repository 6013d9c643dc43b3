// Static state of ABResDownloadProxy.
#include "resources/ABResDownloadProxy.h"

ABResDownloadDelegate ABResDownloadProxy::DownloadAllRequiredResourcesCoroutine;
std::function<void(const std::string&)> ABResDownloadProxy::WriteToLogFile;
