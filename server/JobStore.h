#pragma once

// Where callback jobs are kept until they are delivered or dropped, across the server's
// restarts: each job's record, and the files of its folder that a later start needs (its deck,
// its answer). A server holds the jobs it has; another server on the same store takes up only
// those no living server holds, each once.

#include <QJsonObject>
#include <optional>
#include <string>
#include <vector>

namespace vistrello::server {

class JobStore {
public:
    virtual ~JobStore() = default;

    // The job's own folder on this machine, made and held; throws Exception when it cannot be.
    virtual std::string hold(const std::string& id) = 0;
    // The file `name` of the job's folder, whole now, kept for a later start; throws Exception
    // when it cannot be.
    virtual void keep(const std::string& id, const std::string& name) = 0;
    // The job's record, replaced whole; throws Exception when it cannot be written.
    virtual void save(const std::string& id, const QJsonObject& record) = 0;
    // The jobs left by servers that ended, now held by this one, with their records and their
    // kept files back in their folders.
    virtual std::vector<std::pair<std::string, QJsonObject>> takeUp() = 0;
    // What the job keeps but its record: once it is over.
    virtual void empty(const std::string& id) = 0;
    // The job, gone, and let go.
    virtual void remove(const std::string& id) = 0;
    virtual std::string folderOf(const std::string& id) const = 0;

    // Shared by servers that run at once: the jobs of one that dies are taken up while the
    // others run, and each of them answers for every job.
    virtual bool shared() const { return false; }
    // The record of a job another server holds, if the store has one.
    virtual std::optional<QJsonObject> recordOf(const std::string&) { return std::nullopt; }
    // Whether the job is still this server's: one whose hold lapsed is another's now.
    virtual bool ours(const std::string&) { return true; }
};

}  // namespace vistrello::server
