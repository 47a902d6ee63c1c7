// How fast candidate JSON parsers take a screenshot-sized DevTools reply
// (20 MiB of base64 inside one JSON object), best of five runs each.
// Build: cmake --build build --target bench_json_parse (needs rapidjson-dev and
// nlohmann-json3-dev, which only this measurement uses).
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <rapidjson/document.h>
#include <simdjson.h>
#include <string>
using clk = std::chrono::steady_clock;
template <class F> double t(F f)
{
    double best = 1e9;
    for (int i = 0; i < 5; i++) {
        auto a = clk::now();
        f();
        double ms = std::chrono::duration<double, std::milli>(clk::now() - a).count();
        if (ms < best)
            best = ms;
    }
    return best;
}
int main()
{
    const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 r(1);
    std::string data(20 * 1024 * 1024, 'A');
    for (auto& c : data)
        c = b64[r() % 64];
    std::string msg
        = "{\"id\":1230,\"sessionId\":\"ABCDEF0123\",\"result\":{\"data\":\"" + data + "\"}}";
    size_t n = 0;
    simdjson::dom::parser p;
    printf("simdjson dom   %.2f ms\n", t([&] {
        simdjson::dom::document doc;
        auto e = p.parse_into_document(doc, (const uint8_t*)msg.data(), msg.size(), true);
        std::string_view s;
        if (!e["result"]["data"].get(s))
            n += s.size();
    }));
    simdjson::ondemand::parser op;
    simdjson::padded_string ps(msg);
    printf("simdjson ondem %.2f ms\n", t([&] {
        auto d = op.iterate(ps);
        std::string_view s = d["result"]["data"].get_raw_json_string().value().raw();
        n += s.size();
    }));
    printf("rapidjson      %.2f ms\n", t([&] {
        rapidjson::Document d;
        d.Parse(msg.data(), msg.size());
        n += d["result"]["data"].GetStringLength();
    }));
    printf("rapidjson insitu %.2f ms\n", t([&] {
        std::string c = msg;
        rapidjson::Document d;
        d.ParseInsitu(c.data());
        n += d["result"]["data"].GetStringLength();
    }));
    printf("nlohmann       %.2f ms\n", t([&] {
        auto j = nlohmann::json::parse(msg);
        n += j["result"]["data"].get_ref<const std::string&>().size();
    }));
    QByteArray qb = QByteArray::fromStdString(msg);
    printf("QJsonDocument  %.2f ms\n", t([&] {
        auto d = QJsonDocument::fromJson(qb);
        n += d.object()["result"].toObject()["data"].toString().size();
    }));
    printf("memcpy         %.2f ms\n", t([&] {
        std::string c = msg;
        n += c.size();
    }));
    return n == 0;
}
