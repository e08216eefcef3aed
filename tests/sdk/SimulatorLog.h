#pragma once

#include <mutex>
#include <streambuf>
#include <string>

namespace kestrel::test {

// Lines of log containing piece, and other too when given.
int CountLines(const std::string& log, const std::string& piece, const std::string& other = "");

// What an in-process recorder-sim prints, kept under a lock so the test can read it while the
// simulator's threads write. The buffer of an std::ostream handed to the simulator.
class SimulatorLog : public std::streambuf {
  public:
    std::string Text() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return text_;
    }
    int CountLines(const std::string& piece, const std::string& other = "") const {
        return test::CountLines(Text(), piece, other);
    }

  protected:
    int overflow(int c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

  private:
    mutable std::mutex mutex_;
    std::string text_;
};

}  // namespace kestrel::test
