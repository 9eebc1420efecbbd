// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The parts of the log's default budget that read the process's cgroup, for
// a cgroup file system mounted at `root` (/sys/fs/cgroup) and a process whose
// cgroup file (/proc/self/cgroup) is `self_cgroup`.

// The lowest memory limit of the process's cgroup and the cgroups above it:
// memory.max in the unified hierarchy (v2, mounted at `root`) and
// memory.limit_in_bytes in the memory controller's v1 hierarchy (mounted at
// root/memory), both read on a hybrid system; RLIM_INFINITY when none sets
// one. Lines and values it cannot read are passed over.
std::uint64_t CgroupMemoryLimit(const std::string& root, const std::string& self_cgroup);

// The default budget (DefaultLogBudget) as that cgroup leaves it.
std::size_t LogBudgetIn(const std::string& root, const std::string& self_cgroup);
