#pragma once
// SecondLaunchHandler: a later launch handed over to this instance; bring the window forward.

#include <string>
#include <vector>

namespace zk::host {
class App;
}

namespace zk::shell {

// Shows, restores and focuses the window "main", when there is one; errors are ignored. The
// arguments and working directory are not used here: the deep-link service examines the
// arguments for a link after this returns.
void second_launch(host::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace zk::shell
