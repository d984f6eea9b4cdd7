// One JSON style across the tool's commands: each document (or, for the
// scenario's JSON lines, its first line) opens with "format" naming its
// schema and version, and every key the tool chooses is camelCase.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <string>
#include <vector>

#include "cli_run.h"

namespace candev::cli::test {
namespace {

using Json = nlohmann::ordered_json;

// Keys under these hold names the user chose (a scenario's nodes), not the tool's.
bool KeysAreNames(const std::string& key) { return key == "nodes"; }

// A lower-case ASCII letter, then ASCII letters and digits.
bool CamelCase(const std::string& key) {
    const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    const auto alnum = [&](char c) { return lower(c) || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    return !key.empty() && lower(key[0]) && std::all_of(key.begin() + 1, key.end(), alnum);
}

void ExpectCamelCase(const Json& j, const std::string& path, std::vector<std::string>& bad) {
    if (j.is_object()) {
        for (const auto& [key, value] : j.items()) {
            if (!CamelCase(key)) bad.push_back(path + "." + key);
            if (KeysAreNames(key) && value.is_object()) {
                for (const auto& [name, inner] : value.items()) ExpectCamelCase(inner, path + "." + key + "." + name, bad);
            } else {
                ExpectCamelCase(value, path + "." + key, bad);
            }
        }
    } else if (j.is_array()) {
        for (const Json& item : j) ExpectCamelCase(item, path + "[]", bad);
    }
}

TEST(JsonStyle, EveryCommandNamesItsFormatFirstAndUsesCamelCase) {
    const std::string folder = MakeTempFolder();
    const std::string idle = folder + "/idle.bin";
    std::FILE* capture = std::fopen(idle.c_str(), "wb");
    ASSERT_NE(capture, nullptr);
    for (int k = 0; k < 2000; ++k) std::fputc(1, capture);  // a recessive bus, one byte per sample
    std::fclose(capture);
    struct Row {
        std::vector<std::string> args;
        const char* format;
    };
    const Row rows[] = {
        {{"frame", "123#1122", "--crc-mask", "0x4000", "--json"}, "candev.frame/1"},
        {{"frame", "123##1AABBCC", "--data-bitrate", "2M", "--json"}, "candev.fd-frame/1"},
        {{"timing", "0x1C00", "--json"}, "candev.timing-word/1"},
        {{"timing", "--bitrate", "500k", "--json"}, "candev.timing-search/1"},
        {{"decode", idle, "--bitrate", "500k", "--sample-rate", "10M", "--json"}, "candev.decode/1"},
        {{"demo", "--dir", folder, "--json"}, "candev.demo/1"},
        {{"scenario", "bus-off", "--duration", "1", "--json"}, "candev.scenario/2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args[1]);
        const RunResult run = RunCandev(row.args);
        ASSERT_EQ(run.status, 0) << run.err;
        const bool lines = row.args[0] == "scenario";
        std::vector<Json> docs;
        if (lines) {
            for (size_t at = 0; at < run.out.size();) {
                const size_t end = run.out.find('\n', at);
                docs.push_back(Json::parse(run.out.substr(at, end - at)));
                at = end + 1;
            }
        } else {
            docs.push_back(Json::parse(run.out));
        }
        ASSERT_FALSE(docs.empty());
        ASSERT_TRUE(docs.front().is_object());
        EXPECT_EQ(docs.front().begin().key(), "format");
        EXPECT_EQ(docs.front()["format"], row.format);
        std::vector<std::string> bad;
        for (const Json& doc : docs) ExpectCamelCase(doc, "", bad);
        EXPECT_TRUE(bad.empty()) << bad.front();
    }
}

}  // namespace
}  // namespace candev::cli::test
