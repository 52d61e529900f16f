#include <microhttpd.h>

#include <cstring>
#include <string_view>

#include "HttpAnswers.h"
#include "OpenApi.h"
#include "PictureService.h"
#include "ServerRequest.h"
#include "Version.h"

// What the server answers at each path, and to which methods: the table of routes and the
// answers that need no deck.

namespace vistrello::server {

namespace {

constexpr int kUnhealthyAfter = 5;  // converters in a row that could not take a deck

// What the server answers, and how: one place, so that every path answers 404 alike and every
// wrong method 405 with the methods of its path.
struct Route {
    std::string_view path;  // a path ending in '/' is every path below it
    std::string_view allow;
    int (PictureService::*answer)(Request&, MHD_Connection*);
};

}  // namespace

int PictureService::route(Request& request, MHD_Connection* connection) {
    static constexpr std::string_view kRead = "GET, HEAD", kPost = "POST";
    static const Route kRoutes[] = {
        {"/v1/pictures", kPost, &PictureService::begin},
        {"/v1/pictures/raw", kPost, &PictureService::beginRaw},
        {"/v1/jobs/", kRead, &PictureService::job},
        {"/health", kRead, &PictureService::health},
        {"/ready", kRead, &PictureService::ready},
        {"/metrics", kRead, &PictureService::metrics},
        {"/version", kRead, &PictureService::version},
        {"/v1/openapi.json", kRead, &PictureService::document},
    };
    const std::string_view path = request.path;
    for (const Route& each : kRoutes) {
        const bool below = each.path.ends_with('/');
        if (below ? !path.starts_with(each.path) || path.size() == each.path.size()
                  : path != each.path)
            continue;
        const bool allowed = each.allow == kPost
                                 ? request.method == "POST"
                                 : request.method == "GET" || request.method == "HEAD";
        if (allowed) return (this->*each.answer)(request, connection);
        request.allow = each.allow;
        return refuse(request, connection, 405,
                      "only " + std::string(each.allow) + " is answered at " + request.path,
                      "usage");
    }
    return refuse(request, connection, 404, "nothing is at " + request.path, "usage");
}

// Converters that cannot start, one after the other: the orchestrator is to start this replica
// anew.
int PictureService::health(Request& request, MHD_Connection* connection) {
    const int failed = queue_.failedStartsInARow();
    if (failed >= kUnhealthyAfter)
        return answer(request, connection, 503,
                      "{\"status\":\"failing\",\"failed_starts\":" + std::to_string(failed) + "}\n",
                      kJson);
    return answer(request, connection, 200, "{\"status\":\"ok\"}\n", kJson);
}

int PictureService::version(Request& request, MHD_Connection* connection) {
    return answer(request, connection, 200, versionJson(), kJson);
}

int PictureService::document(Request& request, MHD_Connection* connection) {
    return answer(request, connection, 200, std::string(kOpenApi), kJson);
}

int PictureService::job(Request& request, MHD_Connection* connection) {
    if (!authorized(connection)) return unauthorized(request, connection);
    const std::string id = request.path.substr(std::strlen("/v1/jobs/"));
    if (const auto job = callbacks_ ? callbacks_->describe(id) : std::nullopt)
        return answer(request, connection, 200, *job, kJson);
    return refuse(request, connection, 404,
                  "no job " + id.substr(0, 64) +
                      (callbacks_ && callbacks_->shared()
                           ? ": a job is known for an hour after it ended"
                           : " here: a job is known to the replica that took it, for an hour "
                             "after it ended"),
                  "usage");
}

// Ready while a converter can take a deck: another may be starting afresh meanwhile.
int PictureService::ready(Request& request, MHD_Connection* connection) {
    const bool ready = !shuttingDown_ && queue_.figures().up >= 1;
    return answer(request, connection, ready ? 200 : 503,
                  ready ? "{\"ready\":true}\n" : "{\"ready\":false}\n", kJson);
}

int PictureService::metrics(Request& request, MHD_Connection* connection) {
    if (!authorized(connection)) return unauthorized(request, connection);
    QueueFigures figures = queue_.figures();
    {
        const std::lock_guard lock(uploadsMutex_);
        figures.uploads = uploads_;
    }
    return answer(request, connection, 200, metrics_.text(figures),
                  "text/plain; version=0.0.4; charset=utf-8");
}

}  // namespace vistrello::server
