// A machine for the `model` command tests: a home whose models directory
// (VELKOR_MODELS_DIR) and configuration the test seeds, shared by the runs
// of one test.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/config.hpp"
#include "command_case.hpp"
#include "support/file_util.hpp"

namespace velkor::test {

class ModelMachine {
public:
    ModelMachine() : home_(std::make_shared<TempHome>()) {}

    // Created with the machine, as a user's models directory would be.
    std::filesystem::path models() const {
        std::filesystem::create_directories(home_->path() / "models");
        return home_->path() / "models";
    }
    std::filesystem::path config_file() const { return home_->velkor_home() / "config.json"; }

    // A model file of `bytes` under its store name.
    std::filesystem::path add_file(const std::string& name, std::string_view bytes = "gguf") const {
        return write_fixture(models() / name, bytes);
    }
    void serve(std::vector<std::string> ids) const {
        cli::PersistedConfig config;
        config.served_models = std::move(ids);
        cli::update_cli_config_in(home_->velkor_home(), [&](cli::PersistedConfig& c) { c = config; });
    }
    std::vector<std::string> served() const {
        return cli::load_cli_config_from(home_->velkor_home()).served_models;
    }

    RunOptions options(EnvVars env = {}) const {
        env["VELKOR_MODELS_DIR"] = models().string();
        return {.env = std::move(env), .home = home_};
    }
    RunResult run(const std::vector<std::string>& args, EnvVars env = {}) const {
        return run_velkor(args, options(std::move(env)));
    }
    RunResult run_pty(const std::vector<std::string>& args, EnvVars env = {}) const {
        return run_velkor_pty(args, options(std::move(env)));
    }

private:
    std::shared_ptr<TempHome> home_;
};

}  // namespace velkor::test
