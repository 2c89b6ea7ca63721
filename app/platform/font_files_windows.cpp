// Windows: the faces that every Windows since 8.1 ships (Segoe UI, Consolas,
// Segoe UI Emoji) read from the fonts folder; where one is missing (wine has
// none of them), GDI names an installed family that has the glyphs and hands
// over its file's bytes.
#include <windows.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "app/platform/font_files.hpp"

namespace lateryn {
namespace {

struct Candidates {
  const wchar_t* file;              // in %WINDIR%\Fonts
  const wchar_t* const* families;   // for GDI, in order, null-terminated
  int weight;
  wchar_t probe;                    // a character the face must have
};

constexpr const wchar_t* kSans[] = {L"Segoe UI", L"Tahoma", L"DejaVu Sans", L"Noto Sans", L"Liberation Sans",
                                    L"Arial", nullptr};
constexpr const wchar_t* kMono[] = {L"Consolas", L"DejaVu Sans Mono", L"Noto Sans Mono", L"Liberation Mono",
                                    L"Courier New", nullptr};
constexpr const wchar_t* kEmoji[] = {L"Segoe UI Emoji", L"Noto Color Emoji", nullptr};

Candidates candidates(FontRole role) {
  switch (role) {
    case FontRole::Regular: return {L"segoeui.ttf", kSans, FW_NORMAL, L'\x0416'};
    case FontRole::Bold: return {L"segoeuib.ttf", kSans, FW_BOLD, L'\x0416'};
    case FontRole::Mono: return {L"consola.ttf", kMono, FW_NORMAL, L'\x0416'};
    case FontRole::Emoji: return {L"seguiemj.ttf", kEmoji, FW_NORMAL, 0};
  }
  return {nullptr, kSans, FW_NORMAL, 0};
}

std::vector<char> read_file(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);  // the wide overload of libstdc++ on Windows
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::wstring fonts_folder() {
  wchar_t windows[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::wstring(windows, length) + L"\\Fonts\\";
}

// The file behind the family GDI chose for the name, if the choice really is
// that family (GDI otherwise substitutes another) and has the probe glyph.
std::vector<char> gdi_font(const wchar_t* family, int weight, wchar_t probe) {
  std::vector<char> bytes;
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) return bytes;
  HFONT font = CreateFontW(-32, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_ONLY_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, family);
  if (font != nullptr) {
    HGDIOBJ previous = SelectObject(dc, font);
    wchar_t chosen[LF_FACESIZE] = {};
    WORD glyph = 0xFFFF;
    const bool same_family = GetTextFaceW(dc, LF_FACESIZE, chosen) > 0 && lstrcmpiW(chosen, family) == 0;
    const bool has_probe =
        probe == 0 || (GetGlyphIndicesW(dc, &probe, 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS) == 1 && glyph != 0xFFFF);
    if (same_family && has_probe) {
      // A font collection is asked for whole ('ttcf'); its first face is used.
      DWORD table = 0x66637474;
      DWORD size = GetFontData(dc, table, 0, nullptr, 0);
      if (size == GDI_ERROR) {
        table = 0;
        size = GetFontData(dc, table, 0, nullptr, 0);
      }
      if (size != GDI_ERROR && size > 0) {
        bytes.resize(size);
        if (GetFontData(dc, table, 0, bytes.data(), size) != size) bytes.clear();
      }
    }
    SelectObject(dc, previous);
    DeleteObject(font);
  }
  DeleteDC(dc);
  return bytes;
}

}  // namespace

std::vector<char> system_font(FontRole role) {
  const Candidates wanted = candidates(role);
  if (const std::wstring folder = fonts_folder(); !folder.empty())
    if (std::vector<char> bytes = read_file(folder + wanted.file); !bytes.empty()) return bytes;
  for (const wchar_t* const* family = wanted.families; *family != nullptr; ++family)
    if (std::vector<char> bytes = gdi_font(*family, wanted.weight, wanted.probe); !bytes.empty()) return bytes;
  return {};
}

}  // namespace lateryn
