#include "ui/DownTransferU.h"

#include "base/AppEnd.h"
#include "base/RunLog.h"
#include "files/DownloadFileU.h"
#include "web/HttpResponse.h"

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

void TDownTransfer::StartResumed(const std::string& URL, int64_t length,
                                 const std::string& validator) {
  started_ = true;
  resuming_ = true;
  offset_ = file_.Size();
  length_ = length;
  HttpCli.URL = URL;
  HttpCli.RcvdStream = &file_;
  HttpCli.Range = "bytes=" + std::to_string(offset_) + "-";
  HttpCli.IfRange = validator;
  HttpCli.StartGet();
}

void TDownTransfer::Cancel() {
  cancelled_ = true;
  HttpCli.Abort();
}

int64_t TDownTransfer::Length() const {
  return resuming_ ? length_ : HttpCli.ContentLength64();
}

int64_t TDownTransfer::Received() const {
  return (resumed_ ? offset_ : 0) + HttpCli.RcvdCount();
}

void TDownTransfer::DocBegin() {
  if (resuming_) {
    const int status = HttpCli.StatusCode();
    if (status == 206 && IsTheRest(HttpCli.ContentRange(), offset_, length_)) {
      resumed_ = true;
      LogLine("the server sent the rest of the kept bytes, from " + std::to_string(offset_) +
              " of " + std::to_string(length_));
    } else if (status / 100 == 2 && status != 206) {
      // The whole file (the release changed, or the server ignores ranges):
      // it is taken from its start.
      LogLine("the server sent the whole file (" + std::to_string(status) + "): the kept bytes go");
      resuming_ = false;
      if (!file_.Restart()) return HttpCli.Abort();
      if (OnRestart) OnRestart();
    } else {
      restartWhy_ =
          "the server's answer (" + std::to_string(status) + ") is not the rest of the kept bytes";
      return HttpCli.Abort();
    }
  }
  // A file that cannot fit fails at once, before a byte of it is written.
  if (!file_.Fits(Length())) return HttpCli.Abort();
  docBegun_ = true;
  if (OnDocBegin) OnDocBegin();
}

bool TDownTransfer::StartWhole(const std::string& why) {
  LogLine(why + ": the whole file is asked for");
  resuming_ = false;
  resumed_ = false;
  docBegun_ = false;
  restartWhy_.clear();
  HttpCli.Range.clear();
  HttpCli.IfRange.clear();
  if (!file_.Restart()) return false;
  if (OnRestart) OnRestart();
  HttpCli.StartGet();
  return true;
}

TransferEnd TDownTransfer::Wait() {
  while (true) {
    TransferEnd end;
    try {
      HttpCli.Wait();
    } catch (const std::exception&) {
      end.raised = true;
    }
    end.status = HttpCli.StatusCode();
    end.bodyWhole = HttpCli.BodyWhole();
    end.writeFailed = HttpCli.WriteFailed();
    // Checked first: a cancel that comes as the last bytes land leaves a
    // complete file.
    if (resumed_ && JudgeAttempt(end) == kDownloadComplete && VerifiesResumed) {
      verified_ = VerifiesResumed();
    }
    if (cancelled_ || AppEndRequested()) return end;
    std::string why;
    if (resuming_ && !resumed_ && (end.status == 416 || !restartWhy_.empty())) {
      why = restartWhy_.empty() ? "the server has no such range (416)" : restartWhy_;
    } else if (resumed_ && JudgeAttempt(end) == kDownloadComplete && !verified_) {
      why = "the resumed file does not verify";
    } else {
      return end;
    }
    if (!StartWhole(why)) {
      end.raised = true;
      return end;
    }
  }
}

}  // namespace pimzu
