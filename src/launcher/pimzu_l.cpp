#include "launcher/pimzu_l.h"

#include "base/AppEnd.h"
#include "base/RunLog.h"
#include "launcher/RunExeU.h"
#include "ui/MsgBoxU.h"
#include "web/CallAspU.h"
#include "web/ProxyChoice.h"
#include "web/TlsTrust.h"

namespace pimzu {
namespace {

constexpr char kNoNetwork[] = "网络未连通!";
constexpr char kUsingOld[] = "更新失败，使用旧版程序";
constexpr char kNoCopy[] = "更新失败，网络可能有问题";

}  // namespace

bool IsNetConnected(TPageFetch& probe, const std::string& marker) {
  std::string content;
  return probe.Finish(content) && content.find(marker) != std::string::npos;
}

void RunUpdate(const RunSettings& settings, const std::string& firstParam) {
  if (const auto update = ParseUrl(settings.updateUrl)) {
    PinAuthority(update->host, settings.pinnedAuthority);
  }
  // The way out is found before the probe's limits start counting: finding a
  // proxy on the network can take seconds, which are no silence of the
  // server's. What is found holds for the rest of the run.
  for (const std::string& url : {settings.probeUrl, settings.updateUrl}) {
    if (const auto parsed = ParseUrl(url)) ProxiesFor(*parsed, 0);
  }
  // The probe and the question for the program's time go out together, each
  // with its own limits: a round trip saved at every launch. The run still
  // goes by the probe first, and the time's answer waits for it.
  TPageFetch probe(settings.probeUrl, settings.probeIdleSecs,
                   {.deadlineMs = settings.probeDeadlineMs});
  TUrlTimeQuery serverTime(settings.updateUrl, settings.update.headIdleMs,
                           settings.update.headDeadlineMs);
  if (!IsNetConnected(probe, settings.probeMarker)) {
    serverTime.Abort();
    LogLine("no network: the probe page did not arrive with its marker; nothing started");
    ShowInfoBox(kNoNetwork);
    return;
  }
  const std::string target = settings.appPath + kTargetFileName;
  const UpdateOutcome outcome = UpdateFile(settings.updateUrl, target, "", settings.trust,
                                           settings.update, settings.elevation, &serverTime);
  // Told to end meanwhile: nothing more is shown or started.
  if (AppEndRequested()) {
    LogLine("told to end: nothing started");
    return;
  }
  // The argument is the user's own (a document, say): the log says only
  // whether there was one.
  const std::string started =
      "started " + target + (firstParam.empty() ? "" : " with its argument");
  switch (outcome) {
    case kUpdateCurrent:
      LogLine("the copy is current; " + started);
      RunExe(target, firstParam);
      break;
    case kUpdateKeptOld:
      ShowInfoBox(kUsingOld);
      if (AppEndRequested()) return LogLine("not updated, told to end: nothing started");
      LogLine("not updated: the old copy is used; " + started);
      RunExe(target, firstParam);
      break;
    default:
      LogLine("not updated, and there is no copy: nothing started");
      ShowInfoBox(kNoCopy);
      break;
  }
}

}  // namespace pimzu
