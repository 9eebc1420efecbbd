// SPDX-License-Identifier: MIT
#include "FontCoverage.h"

#include <fontconfig/fontconfig.h>

#include <memory>

namespace {

struct CharSetFree {
  void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};
using CharSet = std::unique_ptr<FcCharSet, CharSetFree>;

// The characters of every font fontconfig lists, in the configuration Qt
// uses (the current one). Empty when fontconfig cannot list its fonts: then
// every character counts as covered and Qt decides, as it does anyway.
CharSet AllCharacters() {
  CharSet all(FcCharSetCreate());
  FcPattern* any = FcPatternCreate();
  FcObjectSet* wanted = FcObjectSetBuild(FC_CHARSET, nullptr);
  FcFontSet* fonts = any && wanted ? FcFontList(nullptr, any, wanted) : nullptr;
  for (int i = 0; fonts && i < fonts->nfont; ++i) {
    FcCharSet* set = nullptr;
    if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &set) == FcResultMatch) {
      FcCharSetMerge(all.get(), set, nullptr);
    }
  }
  const bool listed = fonts && fonts->nfont > 0;
  if (fonts) FcFontSetDestroy(fonts);
  if (wanted) FcObjectSetDestroy(wanted);
  if (any) FcPatternDestroy(any);
  return listed ? std::move(all) : nullptr;
}

}  // namespace

bool fontcoverage::AnyFontHas(char32_t code) {
  static const CharSet all = AllCharacters();
  return !all || FcCharSetHasChar(all.get(), code);
}
