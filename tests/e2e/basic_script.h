// Running SuperBASIC in script mode against a configuration of drives, for the file-system
// tests: the file helpers and the one way such a run is made and checked.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "e2e/output_lines.h"
#include "e2e/zk_process.h"

inline std::string slurp(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Writes the configuration to `cfg_file`, feeds `program` to zk -p (with a last line that
// prints "the end", so that the whole script is known to have run) and checks that zk ended
// in order without a sanitizer report. `r` may carry further settings of the run.
// A script-mode run of zk on the configuration `cfg`, written to cfg_file here, with nothing of
// the caller's environment that would change it: no QL_ROM, the time zone UTC. Arguments `r`
// carries follow -p (-v 1 lets zk's messages through).
inline ZkRun script_mode_run(const std::filesystem::path& cfg_file, const std::string& cfg, ZkRun r = {})
{
    std::ofstream(cfg_file) << cfg;
    r.args.insert(r.args.begin(), "-p");
    r.env["KAVO_CFG"] = cfg_file.string();
    r.env["QL_ROM"] = std::nullopt;
    r.env["TZ"] = "UTC";
    return r;
}

inline ZkResult run_basic_script(const std::filesystem::path& cfg_file, const std::string& cfg,
                                 const std::string& program, ZkRun r = {})
{
    r = script_mode_run(cfg_file, cfg, std::move(r));
    r.input = program + "PRINT \"the end\"\n";
    ZkResult res = run_zk(r);
    EXPECT_TRUE(res.exited) << res.out;
    EXPECT_TRUE(has_line(res.out, "the end")) << res.out;
    EXPECT_EQ(res.err.find("runtime error"), std::string::npos) << res.err;  // sanitizer builds
    return res;
}
