#pragma once

#include "support/HttpTestServer.h"

#include <QString>

#include <memory>
#include <vector>

namespace ZvTest {

// Pictures on addresses of their own, each its own local peer serving /slow.png: one host holds
// no more than six connections of the client.
struct OwnPeers
{
    std::vector<std::unique_ptr<HttpTestServer>> peers;

    // A new peer, or none when it cannot listen.
    HttpTestServer *addPeer()
    {
        auto peer = std::make_unique<HttpTestServer>();
        if (!peer->listen())
            return nullptr;
        peers.push_back(std::move(peer));
        return peers.back().get();
    }
    // The address of a new peer, or an empty one when it cannot listen.
    QString add(const HttpReply &reply)
    {
        HttpTestServer *peer = addPeer();
        if (!peer)
            return QString();
        peer->route("GET", QStringLiteral("/slow.png"), reply);
        return peer->baseUrl() + QStringLiteral("slow.png");
    }
    int open() const
    {
        int connections = 0;
        for (const auto &peer : peers)
            connections += peer->openConnections();
        return connections;
    }
    HttpTestServer &at(int i) const { return *peers.at(i); }
};

} // namespace ZvTest
