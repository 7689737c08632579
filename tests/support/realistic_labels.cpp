#include "support/realistic_labels.h"

namespace quillmark::testing {

std::vector<RealisticLabel> RealisticLabels() {
  const struct {
    const char* kind;
    std::vector<std::string> texts;
  } shorts[] = {
      {"name", {"Anna", "M\xc3\xbcller", "J. Smith", "Zo\xc3\xab", "Olga", "Nguyen"}},
      {"version", {"v2", "1.4.0", "v10.2", "2.0-rc1", "r1234", "V3"}},
      {"status", {"Draft", "Final", "OK", "Approved", "WIP", "Paid", "void"}},
      {"department", {"HR", "Sales", "R&D", "Finance", "IT-Ops"}},
      {"date", {"2026-12", "12/23/26", "Q3-2026", "20261223"}},
      {"ticket", {"JIRA-42", "#1234", "INC0012", "PR-981"}},
      {"serial", {"SN48213", "A1B2C3", "00042"}},
      {"short hash", {"3f9a2c1", "deadbeef", "9c1e"}},
      {"other script", {"\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd", "\xce\x86\xce\xbd\xce\xbd\xce\xb1",
                        "\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x9d\xb1\xe4\xba\xac", "\xec\x99\x84\xeb\xa3\x8c"}},
      {"emoji", {"\xe2\x9c\x85", "\xf0\x9f\x94\xa5", "\xf0\x9f\x93\x84v2", "\xf0\x9f\x91\x8d"}},
      {"windows-1252", {"M\xfcller", "Qualit\xe4t", "20\xb0" "C", "caf\xe9", "Gr\xf6\xdf" "e", "\x8cuvre",
                        "\x96" "draft"}},
  };
  const std::vector<std::string> longs = {
      "",
      "Approved 2026-12",
      "customer copy",
      "signed by Anna",
      "build 4411",
      "ok",
      "\xd0\x9e\xd1\x82\xd1\x87\xd1\x91\xd1\x82 2026",
      "\xe7\xa2\xba\xe8\xaa\x8d\xe6\xb8\x88\xe3\x81\xbf",
      "20\xb0" "C max",
      "see ticket #12",
  };
  std::vector<RealisticLabel> labels;
  for (const auto& kind : shorts) {
    for (const std::string& text : kind.texts) {
      for (const std::string& longText : longs) labels.push_back({kind.kind, text, longText});
    }
  }
  for (const std::string& longText : longs) {
    if (!longText.empty()) labels.push_back({"empty short", "", longText});
  }
  return labels;
}

}  // namespace quillmark::testing
