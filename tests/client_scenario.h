// The desktop client against a real PBServer and ledgerd: the client is
// installed under the scenario's root ("\tradeset" with the compiled
// pages, the engine's files and a golfcourses.txt naming the site) and
// driven headless by scripts; every run must end with the script's result.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "tests/server_process.h"

namespace pb::test {

// Enter on the login the command line filled, then the main menu.
inline const std::string kLogon =
    "wait-text \"Type your user name\"\ntype \\n\nwait-text \"Select a Feature\"\n";

class ClientScenario : public ServerScenario {
  protected:
    void SetUp() override {
        ServerScenario::SetUp();
        ASSERT_EQ(run_tool({bin("pbsite"), "adduser", "demo", "wendy", "pw", "WS"}), 0);
        ASSERT_EQ(run_tool({bin("pbsite"), "adduser", "demo", "otto", "pw", "ADMIN OPERATOR"}), 0);
        // A user whose rights text is empty.
        std::ofstream(site_dir() + "/users.txt", std::ios::app) << "eve_pw*\n";
        // The client's folder as an installation lays it out.
        ASSERT_EQ(run_tool({bin("pbsite"), "install-client"}), 0);
        std::string ts = root + "/tradeset";
        // The editor records what it was given.
        std::string editor = root + "/editor.sh";
        // Given the comments, it adds a line as an operator would.
        std::ofstream(editor)
            << "#!/bin/sh\necho \"$@\" >> " << root << "/editor.log\n"
            << "[ \"$1\" = comments.txt ] && echo 'The greens are fast.' >> \"$1\"\n"
            << "exit 0\n";
        chmod(editor.c_str(), 0755);
        std::ofstream(ts + "/notepad.alias") << editor;
        shots = root + "/shots";
    }

    // Runs the manager headless with the script; returns its exit status.
    int run_client(const std::string& script, const std::vector<std::string>& words,
                   const std::string& program = "ParbookManager") {
        std::string path = root + "/script.txt";
        std::ofstream(path) << script;
        std::vector<std::string> argv = {bin(program), "--headless", "--script",
                                         path,         "--shots",    shots};
        argv.insert(argv.end(), words.begin(), words.end());
        SpawnOptions so;
        // No update site: a revision refusal's installer fetch stays on
        // this machine.
        so.env = {"PARBOOK_PORT=" + std::to_string(client_port > 0 ? client_port : port),
                  "PARBOOK_ROOT=" + root, "PARBOOK_UPDATE_WEB="};
        int pid = spawn_process(argv, so);
        if (pid < 0) return -1;
        return wait_process(pid);
    }

    std::string dump(const std::string& name) { return slurp(root + "/" + name); }
    // The editor runs on its own: its log, once it has written it.
    std::string editor_log() {
        for (int i = 0; i < 250 && slurp(root + "/editor.log").empty(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return slurp(root + "/editor.log");
    }
    // Connections the server took (one serving process each).
    int logons() const { return static_cast<int>(serving_pids().size()); }

    std::string shots;
    int client_port = 0;  // the port the client connects to; 0: the server's
};

}  // namespace pb::test
