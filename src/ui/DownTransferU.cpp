#include "ui/DownTransferU.h"

#include "files/DownloadFileU.h"

namespace pimzu {

TDownTransfer::TDownTransfer(TDownloadFile& file, int IdleLimitMs) : file_(file) {
  HttpCli.RequestVer = "1.0";
  HttpCli.Agent = "Mozilla/3.0 (compatible)";
  HttpCli.Accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
  HttpCli.NoCache = false;
  HttpCli.FollowRelocation = true;
  HttpCli.LocationChangeMaxCount = 5;
  HttpCli.IdleTimeoutMs = IdleLimitMs;
  HttpCli.OnDocBegin = [this] { DocBegin(); };
  HttpCli.OnDocData = [this](const char*, int) {
    if (OnDocData) OnDocData();
  };
}

bool TDownTransfer::Start(const std::string& URL, std::string& reason) {
  if (!file_.Create(reason)) return false;
  started_ = true;
  HttpCli.URL = URL;
  HttpCli.RcvdStream = &file_;
  HttpCli.StartGet();
  return true;
}

void TDownTransfer::DocBegin() {
  // A file that cannot fit fails at once, before a byte of it is written.
  if (!file_.Fits(HttpCli.ContentLength64())) return HttpCli.Abort();
  docBegun_ = true;
  if (OnDocBegin) OnDocBegin();
}

}  // namespace pimzu
