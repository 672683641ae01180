#pragma once
// Running a piece of a test under an account that file permissions bind.
#include <sys/types.h>

#include <functional>
#include <string>

namespace qel::test {

// What `run` gives in a child process of an account that a file's permissions bind: "nobody"
// when the tests run as root (who may read and write anywhere), else the tests' own account;
// "(child failed)" when the child could not change account or report.
std::string inAnotherAccount(const std::function<std::string()>& run);

// An account that only the tests use, by number (root may become any): its user and the one
// group it is a member of.
struct Account {
  uid_t user;
  gid_t group;
};
// What `run` gives in a child process of `account` (the tests run as root); "(child failed)"
// when the child could not become it or report.
std::string inAccount(const Account& account, const std::function<std::string()>& run);

}  // namespace qel::test
