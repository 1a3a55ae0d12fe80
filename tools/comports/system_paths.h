// Where ovrin-comports finds the machine: /sys for the adapters, /dev for the nodes and the
// COM links, /var/lib for its table, /run and /proc for what runs the udev rule. A root other
// than "/" serves tests and chroots.
#pragma once

#include <filesystem>

namespace comports {

struct SystemPaths {
  std::filesystem::path root = "/";

  std::filesystem::path Sys() const { return root / "sys"; }
  std::filesystem::path Dev() const { return root / "dev"; }
  std::filesystem::path Run() const { return root / "run"; }
  std::filesystem::path Proc() const { return root / "proc"; }
  std::filesystem::path TableDir() const { return root / "var/lib/ovrin-comports"; }
  std::filesystem::path TableFile() const { return TableDir() / "comports"; }
  // Held by the table's writers; only root may open it.
  std::filesystem::path LockFile() const { return TableDir() / "lock"; }
  // What a person sees in messages: the path on the machine, without the root.
  std::filesystem::path Shown(const std::filesystem::path& inRoot) const {
    return std::filesystem::path("/") / inRoot.lexically_relative(root);
  }
};

}  // namespace comports
