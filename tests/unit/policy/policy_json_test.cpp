/*
 * Tests read_policy_json and the two writers for Policy. An object is read with defaults for
 * missing keys and unknown keys skipped. An array is read with its elements filling the fields in
 * order. Every error text ends with the line and column where parsing stopped.
 * policy_to_compact_json writes one line with no spaces, and policy_to_settings_json indents by
 * two spaces. Both list all nine keys in the same order and write empty optionals as null.
 */
#include <gtest/gtest.h>

#include "policy/policy.hpp"

namespace nurv::policy {
namespace {

// A policy with an active window and days set, used by the writer tests.
Policy sample_policy() {
  Policy p;
  p.enabled = true;
  p.vram_budget_mib = 4096;
  p.idle_only_minutes = 5;
  p.active_hours = ActiveHours{"09:00", "17:00", std::vector<std::uint8_t>{1, 2, 3}};
  return p;
}

TEST(PolicyJson, EmptyObjectReadsAsDefaults) {
  auto p = read_policy_json("{}");
  ASSERT_TRUE(p);
  // The empty object equals a default Policy, and the checks below pin the defaults that matter.
  EXPECT_EQ(*p, Policy{});
  EXPECT_FALSE(p->enabled);
  EXPECT_EQ(p->backend, "ollama");
  EXPECT_EQ(p->ollama_model, "qrb5");
  EXPECT_EQ(p->ollama_host, "http://127.0.0.1:11434");
  EXPECT_FALSE(p->active_hours);
}

TEST(PolicyJson, ReadsEveryKey) {
  auto p = read_policy_json(R"({
    "enabled": true, "backend": "llamacpp", "ollamaModel": null, "ollamaHost": "http://h:1",
    "vramBudgetMiB": 18446744073709551615, "modelStorageQuotaBytes": 7,
    "idleOnlyMinutes": 4294967295, "unknown": {"x": [1, 2.5, null]},
    "activeHours": {"start": "22:00", "end": "06:00", "days": [5, 5, 1]}, "autostart": true
  })");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_TRUE(p->enabled);
  EXPECT_EQ(p->backend, "llamacpp");
  // A null clears ollamaModel instead of giving it the default.
  EXPECT_FALSE(p->ollama_model);
  EXPECT_EQ(p->ollama_host, "http://h:1");
  EXPECT_EQ(p->vram_budget_mib, UINT64_MAX);
  EXPECT_EQ(p->model_storage_quota_bytes, 7u);
  EXPECT_EQ(p->idle_only_minutes, UINT32_MAX);
  ASSERT_TRUE(p->active_hours);
  EXPECT_EQ(*p->active_hours, (ActiveHours{"22:00", "06:00", std::vector<std::uint8_t>{5, 5, 1}}));
  EXPECT_TRUE(p->autostart);
}

TEST(PolicyJson, ActiveHoursKeysDefault) {
  // Inside activeHours, a missing start becomes an empty string and a null days becomes none.
  auto p = read_policy_json(R"({"activeHours": {"end": "17:00", "days": null}})");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p->active_hours, (ActiveHours{"", "17:00", std::nullopt}));
}

TEST(PolicyJson, ArrayForms) {
  // Array elements fill the fields in order, here enabled and then backend; the rest keep their
  // defaults.
  auto p = read_policy_json(R"([true, "canned"])");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_TRUE(p->enabled);
  EXPECT_EQ(p->backend, "canned");
  EXPECT_EQ(p->ollama_model, "qrb5");

  auto hours = read_policy_json(R"({"activeHours": ["09:00", "17:00", [1]]})");
  ASSERT_TRUE(hours) << hours.error().text();
  EXPECT_EQ(*hours->active_hours, (ActiveHours{"09:00", "17:00", std::vector<std::uint8_t>{1}}));
  // A short array leaves end empty and days none.
  auto short_hours = read_policy_json(R"({"activeHours": ["09:00"]})");
  ASSERT_TRUE(short_hours);
  EXPECT_EQ(*short_hours->active_hours, (ActiveHours{"09:00", "", std::nullopt}));
}

TEST(PolicyJson, Faults) {
  // Each input must fail with exactly this text. In the duplicate case, column 27 is the closing
  // quote of the second "enabled". 1e1 is read as the float 10.0, which no integer field accepts.
  // "Enabled" with a capital is just an unknown key, so only the trailing x fails. The ten-element
  // array has one more element than the nine fields, so parsing stops at column 47, on the final
  // 1.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"enabled": null})", "invalid type: null, expected a boolean at line 1 column 16"},
      {R"({"backend": null})", "invalid type: null, expected a string at line 1 column 16"},
      {R"({"enabled": true, "enabled": true})", "duplicate field `enabled` at line 1 column 27"},
      {R"({"vramBudgetMiB": 2.0})",
       "invalid type: floating point `2.0`, expected u64 at line 1 column 21"},
      {R"({"vramBudgetMiB": -1})", "invalid value: integer `-1`, expected u64 at line 1 column 20"},
      {R"({"idleOnlyMinutes": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
      {R"({"idleOnlyMinutes": 1e1})",
       "invalid type: floating point `10.0`, expected u32 at line 1 column 23"},
      {R"({"activeHours": 5})",
       "invalid type: integer `5`, expected struct ActiveHours at line 1 column 17"},
      {R"({"activeHours": {"days": [1, 256]}})",
       "invalid value: integer `256`, expected u8 at line 1 column 32"},
      {R"({"activeHours": {"start": 9}})",
       "invalid type: integer `9`, expected a string at line 1 column 27"},
      {R"([true, "a", null, null, 0, 0, 0, null, false, 1])",
       "trailing characters at line 1 column 47"},
      {R"({"Enabled": true} x)", "trailing characters at line 1 column 19"},
      {"[1]", "invalid type: integer `1`, expected a boolean at line 1 column 2"},
      {"\"{}\"", "invalid type: string \"{}\", expected struct Policy at line 1 column 4"},
  };
  for (const auto& [input, expected] : cases) {
    auto p = read_policy_json(input);
    ASSERT_FALSE(p) << input;
    EXPECT_EQ(p.error().text(), expected) << input;
  }
}

TEST(PolicyJson, CompactForm) {
  EXPECT_EQ(
      policy_to_compact_json(Policy{}),
      R"({"enabled":false,"backend":"ollama","ollamaModel":"qrb5",)"
      R"("ollamaHost":"http://127.0.0.1:11434","vramBudgetMiB":0,)"
      R"("modelStorageQuotaBytes":0,"idleOnlyMinutes":0,"activeHours":null,"autostart":false})");
  // Emptying ollamaModel and days shows that both are written as null rather than left out.
  Policy p = sample_policy();
  p.ollama_model.reset();
  p.active_hours->days.reset();
  EXPECT_EQ(policy_to_compact_json(p),
            R"({"enabled":true,"backend":"ollama","ollamaModel":null,)"
            R"("ollamaHost":"http://127.0.0.1:11434","vramBudgetMiB":4096,)"
            R"("modelStorageQuotaBytes":0,"idleOnlyMinutes":5,)"
            R"("activeHours":{"start":"09:00","end":"17:00","days":null},"autostart":false})");
}

TEST(PolicyJson, SettingsFormWithActiveHoursAndDays) {
  EXPECT_EQ(policy_to_settings_json(sample_policy()),
            "{\n"
            "  \"enabled\": true,\n"
            "  \"backend\": \"ollama\",\n"
            "  \"ollamaModel\": \"qrb5\",\n"
            "  \"ollamaHost\": \"http://127.0.0.1:11434\",\n"
            "  \"vramBudgetMiB\": 4096,\n"
            "  \"modelStorageQuotaBytes\": 0,\n"
            "  \"idleOnlyMinutes\": 5,\n"
            "  \"activeHours\": {\n"
            "    \"start\": \"09:00\",\n"
            "    \"end\": \"17:00\",\n"
            "    \"days\": [\n"
            "      1,\n"
            "      2,\n"
            "      3\n"
            "    ]\n"
            "  },\n"
            "  \"autostart\": false\n"
            "}");
}

TEST(PolicyJson, SettingsFormEdgeValues) {
  Policy p;
  p.backend = "m\xC3\xBC\"\\\n\x01";  // non-ASCII as is, escapes as JSON needs
  p.ollama_host.reset();
  p.active_hours = ActiveHours{"09:00", "17:00", std::vector<std::uint8_t>{}};
  const std::string text = policy_to_settings_json(p);
  EXPECT_NE(text.find("  \"backend\": \"m\xC3\xBC\\\"\\\\\\n\\u0001\",\n"), std::string::npos)
      << text;
  // A cleared ollamaHost is written as null, not as its default.
  EXPECT_NE(text.find("  \"ollamaHost\": null,\n"), std::string::npos);
  // An empty days list is written as [] on one line.
  EXPECT_NE(text.find("    \"days\": []\n"), std::string::npos);
  // Reading the settings text back gives the same policy, escapes included.
  EXPECT_EQ(read_policy_json(text).value(), p);
}

}  // namespace
}  // namespace nurv::policy
