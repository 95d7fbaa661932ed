// One download through the product's dialog: bench_download URL DEST.
// Exits 0 once the whole file has arrived, 1 otherwise.
#include <QApplication>
#include <cstdio>

#include "files/DownloadFileU.h"
#include "ui/FormDownFileU.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s URL DEST\n", argv[0]);
    return 2;
  }
  pimzu::TDownloadFile file(argv[2]);
  if (pimzu::DownFile(argv[1], file, "", "") != 1) return 1;
  file.Keep();
  return 0;
}
