// Bringing the local copy of the program in line with the server's.
#pragma once

#include <cstdint>
#include <string>

#include "base/FileTime.h"
#include "update/Elevation.h"
#include "web/GetUrlModiTimeU.h"

namespace pimzu {

// 0: the local copy is current (it was, or has just been replaced);
// 1: not updated, a local copy exists; 2: not updated, there is none.
enum UpdateOutcome { kUpdateCurrent = 0, kUpdateKeptOld = 1, kUpdateNoCopy = 2 };

// How long each step may take: nothing is on screen while the server is
// asked for the time and the signature, so those have a deadline too; the
// download dialog can be cancelled, so its limit is a generous one on
// silence alone.
struct UpdateLimits {
  int headIdleMs = kHeadIdleLimitMs;
  int headDeadlineMs = kHeadDeadlineMs;
  int signatureIdleSecs = 15;
  int signatureDeadlineMs = 30000;
  int downloadIdleMs = 120000;
  // A body without a length could fill the disk: the download stops at
  // downloadMaxBytes, or before it would leave less than downloadReserveBytes
  // free where the copy lives.
  int64_t downloadMaxBytes = int64_t{2} << 30;
  int64_t downloadReserveBytes = int64_t{64} << 20;
  // For another run of the updater that is updating the same copy.
  int lockWaitMs = 60000;
};

// What a release must show to be installed.
struct TrustRules {
  std::string publicKey;        // minisign's base64 line; empty installs without a check
  bool allowLegacy = false;     // legacy signatures, over the file itself, count too
  int64_t oldestTimestamp = 0;  // no release signed earlier installs, whatever is kept
};

// Downloads URL in the download dialog when the server's time differs from
// LocalFile's, checks its minisign signature and trusted comment against
// Trust, and only then puts it in place with the server's time. Caption is
// the dialog's caption (empty: the designed one). Where this user may not
// create files in LocalFile's folder, the release is staged in the user's
// own folder and put in place by the elevated apply step. asked, when given,
// is the question for the server's time already on its way.
UpdateOutcome UpdateFile(const std::string& URL, const std::string& LocalFile,
                         const std::string& Caption, const TrustRules& Trust,
                         const UpdateLimits& Limits = {},
                         const Elevation& elevation = SystemElevation(),
                         TUrlTimeQuery* asked = nullptr);

// The elevated apply step: puts the staged release in LocalFile's place, as
// an update does, after copying the staged bytes into a download file of its
// own beside LocalFile and checking that copy's signature and trusted comment
// again (the staged files are the user's, and may have changed meanwhile).
// The staged file's last-write time is the server's time it takes. Shows
// nothing, starts nothing and logs nothing: it runs as another user than the
// one whose folders hold the log, and its exit code is its report.
int ApplyStagedRelease(const StagedRelease& staged, const std::string& LocalFile,
                       const TrustRules& Trust, const UpdateLimits& Limits = {});

// Exact: times that differ by one 100-nanosecond unit differ.
bool SameFileTime(FileTime A, FileTime B);

}  // namespace pimzu
