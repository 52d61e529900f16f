#pragma once

// What the HTTP library's form reader passes over, checked as the body comes: a form is read
// one way or refused. Each part's head names each of its parameters once (no second filename
// that another reader would take), and the form ends with its closing delimiter (a form cut
// short is no form).

#include <string>
#include <string_view>

namespace vistrello::server {

// The boundary of a multipart Content-Type; empty when it names none.
std::string boundaryOf(std::string_view contentType);

class FormShape {
public:
    explicit FormShape(std::string_view boundary);
    void feed(std::string_view data);
    // Once the body is in: empty when the form reads one way, else why it does not.
    std::string refusal() const;

private:
    void checkHead(std::string_view head);

    std::string delimiter_;  // CRLF "--" boundary
    std::string carry_;      // what may begin a delimiter split across pieces
    bool inHead_ = false;
    std::string head_;
    bool closed_ = false;
    std::string why_;
};

}  // namespace vistrello::server
