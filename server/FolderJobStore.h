#pragma once

// The job store in a folder of the server's state: a folder a job (its deck, its answer) with
// its record, job.json, replaced whole at each change. A server holds each of its jobs by a
// lock on its folder, which goes with the process however it ends.

#include <string>
#include <utility>
#include <vector>

#include "JobStore.h"

namespace vistrello::server {

class FolderJobStore : public JobStore {
public:
    // The store in `folder`, made (0700) if it is missing; throws Exception when it cannot be,
    // or when another user could write to it.
    explicit FolderJobStore(std::string folder);
    ~FolderJobStore() override;
    FolderJobStore(const FolderJobStore&) = delete;
    FolderJobStore& operator=(const FolderJobStore&) = delete;

    std::string hold(const std::string& id) override;
    // Its files are where they are kept already.
    void keep(const std::string&, const std::string&) override {}
    void save(const std::string& id, const QJsonObject& record) override;
    std::vector<std::pair<std::string, QJsonObject>> takeUp() override;
    void empty(const std::string& id) override;
    void remove(const std::string& id) override;
    std::string folderOf(const std::string& id) const override { return folder_ + "/" + id; }

private:
    bool lock(const std::string& id);  // false when another process holds it

    std::string folder_;
    std::vector<std::pair<std::string, int>> held_;  // each job's lock
};

}  // namespace vistrello::server
