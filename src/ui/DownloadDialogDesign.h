// The download dialog's design, which every platform's window follows: its
// texts, and its controls' places in client pixels at 96 dots per inch.
#pragma once

namespace pimzu::design {

inline constexpr char kCaption[] = "发现更新文件";
inline constexpr char kPrompt[] = "发现可更新的文件，正在下载…………";
inline constexpr char kCancel[] = "取\u3000消";

struct Box {
  int left, top, width, height;
};

inline constexpr int kClientWidth = 436;
inline constexpr int kClientHeight = 107;
inline constexpr Box kLabel1{8, 16, 196, 14};
inline constexpr Box kStateLbl{248, 16, 4, 14};
inline constexpr Box kPB{8, 40, 417, 25};
inline constexpr Box kCancelBtn{168, 72, 75, 25};
inline constexpr int kTimStartMs = 100;

}  // namespace pimzu::design
