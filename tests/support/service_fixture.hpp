#pragma once
// A fixture that runs the real binary (QUORVANE_BINARY) in a temporary directory and reads its
// report lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/http_exchange.hpp"
#include "support/service_process.hpp"

namespace quorvane::testing {

// Creates the register's table in `file` as the shipped schema does (write-ahead log).
inline void provision(const std::string& file) {
  sql(file, fileText(QUORVANE_SCHEMA));
}

class ServiceFixture : public ::testing::Test {
 protected:
  // Starts the service in `directory`, once the port is free; the test fails when no banner
  // comes. Report lines are counted from the banner on.
  void startIn(const std::filesystem::path& directory, const Launch& launch = {}) {
    ASSERT_TRUE(waitForFreePort()) << "port 8081 is in use by something else";
    service_ = std::make_unique<ServiceProcess>(QUORVANE_BINARY, directory, launch);
    ASSERT_TRUE(service_->waitForOutput("PID")) << service_->output();
    seen_ = service_->output().size();
  }
  void start(const Launch& launch = {}) { startIn(dir_.path(), launch); }

  // Report lines that arrived since the last call (or the start).
  std::string newReports() {
    const std::string& all = service_->output();
    std::string fresh = all.substr(seen_);
    seen_ = all.size();
    return fresh;
  }

  std::string database() const { return dir_.file("quorvane.db"); }

  TempDir dir_;
  std::unique_ptr<ServiceProcess> service_;
  std::size_t seen_ = 0;
};

}  // namespace quorvane::testing
