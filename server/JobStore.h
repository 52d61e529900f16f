#pragma once

// Where callback jobs are kept until they are delivered or dropped, across the server's
// restarts: a folder of the server's state, with a folder a job (its deck, its answer) and its
// record, job.json, replaced whole at each change. A server holds the jobs it has (a lock on
// each job's folder, which goes with the process however it ends): another server on the same
// store takes up only those no living server holds, each once.

#include <QJsonObject>
#include <optional>
#include <string>
#include <vector>

namespace vistrello::server {

class JobStore {
public:
    // The store in `folder`, made (0700) if it is missing; throws Exception when it cannot be,
    // or when another user could write to it.
    explicit JobStore(std::string folder);
    ~JobStore();
    JobStore(const JobStore&) = delete;
    JobStore& operator=(const JobStore&) = delete;

    // The job's own folder, made and held; throws Exception when it cannot be made.
    std::string hold(const std::string& id);
    // The job's record, replaced whole; throws Exception when it cannot be written.
    void save(const std::string& id, const QJsonObject& record);
    // The jobs left by servers that ended, now held by this one, with their records.
    std::vector<std::pair<std::string, QJsonObject>> takeUp();
    // What the job's folder holds but its record: once it is over.
    void empty(const std::string& id);
    // The job's folder, gone, and let go.
    void remove(const std::string& id);
    std::string folderOf(const std::string& id) const { return folder_ + "/" + id; }
    const std::string& folder() const { return folder_; }

private:
    bool lock(const std::string& id);  // false when another process holds it

    std::string folder_;
    std::vector<std::pair<std::string, int>> held_;  // each job's lock
};

}  // namespace vistrello::server
