/*
 * Sends requests for one host name to the local simulator and carries the cookies of each answer
 * into the next request. The request methods take their headers from headers() and pass the result
 * through keep(), the only place where the jar changes. Objects share no cookies, so a second
 * profile is simply a second object.
 */
#pragma once
// A small HTTP "browser" for simulator tests: talks to 127.0.0.1 with the Host
// header of one back end and keeps the cookies it is given, like one profile.

#include <httplib.h>

#include <map>
#include <string>

class HostClient {
public:
    HostClient(int port, std::string host) : client_("127.0.0.1", port), host_(std::move(host))
    {
        // Redirects stay visible as 302 answers, so tests can check Location themselves.
        client_.set_follow_location(false);
    }

    httplib::Result get(const std::string& path) { return keep(client_.Get(path.c_str(), headers())); }
    httplib::Result post_form(const std::string& path, const httplib::Params& form)
    {
        return keep(client_.Post(path.c_str(), headers(), form));
    }
    httplib::Result post_json(const std::string& path, const std::string& body)
    {
        return keep(client_.Post(path.c_str(), headers(), body, "application/json"));
    }
    const std::map<std::string, std::string>& cookies() const { return cookies_; }

private:
    httplib::Headers headers() const
    {
        httplib::Headers h{{"Host", host_}};
        std::string cookie;
        for (const auto& [name, value] : cookies_)
            cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
        if (!cookie.empty())
            h.emplace("Cookie", cookie);
        return h;
    }
    httplib::Result keep(httplib::Result result)
    {
        if (!result)
            return result;
        auto range = result->headers.equal_range("Set-Cookie");
        for (auto it = range.first; it != range.second; ++it) {
            const std::string& v = it->second;
            const size_t eq = v.find('=');
            const size_t end = v.find(';');
            const std::string name = v.substr(0, eq);
            // For "sid=abc; Path=/" eq is 3 and end is 7, which leaves 3 characters, "abc".
            const std::string value = v.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
            // Max-Age=0 or an empty value is a deletion; the cookie must not be sent again.
            if (v.find("Max-Age=0") != std::string::npos || value.empty())
                cookies_.erase(name);
            else
                cookies_[name] = value;
        }
        return result;
    }

    httplib::Client client_;
    std::string host_;
    std::map<std::string, std::string> cookies_;
};
