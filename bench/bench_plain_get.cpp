// The same download as bench_download without the dialog: the client the dialog
// drives, writing into the same kind of file stream, with no events hooked.
// bench_plain_get URL DEST exits 0 once the whole file has arrived, 1 otherwise.
#include <QApplication>
#include <cstdio>
#include <exception>
#include <string>

#include "files/DownloadFileU.h"
#include "web/THttpCli.h"

int main(int argc, char** argv) {
  // The dialog's process has a QApplication too, so both start alike.
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s URL DEST\n", argv[0]);
    return 2;
  }
  std::string error;
  pimzu::TDownloadFile file(argv[2]);
  if (!file.Create(error)) {
    std::fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
    return 1;
  }
  pimzu::THttpCli cli;
  cli.URL = argv[1];
  cli.RcvdStream = &file;
  try {
    cli.Get();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  if (!cli.BodyWhole() || cli.WriteFailed()) return 1;
  file.Keep();
  return 0;
}
