#pragma once

#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/FtpServer.h"
#include "tests/support/TempDir.h"
#include "updater/UpdateProcedure.h"

namespace kestrel::test {

// A program folder as the updater finds it before a release: a stand-in agent named agent (a
// copy of sleep, so that it can be ended and its file replaced), the local list naming it,
// agentIni as the agent's settings file beside it, and the old updater "update".
void MakeProgramFolder(const TempDir& dir, const std::string& agent, const std::string& agentIni);

// Starts the stand-in agent at path (it sleeps a minute) and returns once the process table
// shows it running, or after two seconds.
std::unique_ptr<ChildProcess> StartStandInAgent(const std::string& path);

// An update run over dir against server's release, logging in with password and checking the
// release against publisherKey ("" for none). open accepts every start without running it.
UpdateProcedure::Setup ReleaseSetup(const TempDir& dir, const FtpServer& server,
                                    const std::string& commandLine,
                                    const std::string& password = FtpServer::kPassword,
                                    const std::string& publisherKey = "");

}  // namespace kestrel::test
