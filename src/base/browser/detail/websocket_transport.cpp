/*
 * Implements Transport with a Qt websocket that lives on a thread of its own. open starts the
 * thread, has the socket wired up and connecting there, and waits for the outcome through a
 * promise; send and close post their work to the same thread, because a QWebSocket may be used
 * only from the thread it belongs to. Incoming messages and the loss of the channel reach the
 * handlers on that thread until closing_ is set.
 */
#include "base/browser/detail/transport.h"
#include "base/browser/errors.h"
#include "base/util/qt_application.h"

#include <QAbstractSocket>
#include <QNetworkProxy>
#include <QThread>
#include <QUrl>
#include <QWebSocket>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

namespace censhuo::cdp {

namespace {

class WebSocketTransport : public Transport {
public:
    WebSocketTransport(std::string url, double timeout) : url_(std::move(url)), timeout_(timeout) {}
    ~WebSocketTransport() override { close(); }

    void open(Handlers handlers) override
    {
        ensure_qt_application();
        handlers_ = std::move(handlers);
        thread_ = std::make_unique<QThread>();
        thread_->setObjectName(QStringLiteral("censhuo-devtools-io"));
        thread_->start();

        auto opened = std::make_shared<std::promise<std::string>>();
        auto result = opened->get_future();
        socket_ = new QWebSocket();
        socket_->moveToThread(thread_.get());
        // Blocks until the signals are connected and the attempt has begun, not until the channel
        // is open; the future below covers that.
        QMetaObject::invokeMethod(socket_, [this, opened] {
            // Loopback only: never route the debugging socket through a proxy.
            socket_->setProxy(QNetworkProxy::NoProxy);
            socket_->setMaxAllowedIncomingMessageSize(1024ull * 1024 * 1024);
            socket_->setMaxAllowedIncomingFrameSize(1024ull * 1024 * 1024);
            // Setting a promise twice throws, and an error may follow a successful connect. A
            // plain bool is enough, since both slots run on the I/O thread.
            auto settled = std::make_shared<bool>(false);
            QObject::connect(socket_, &QWebSocket::connected, socket_, [opened, settled] {
                if (!*settled) { *settled = true; opened->set_value(std::string()); }
            });
            QObject::connect(socket_, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), socket_, [this, opened, settled](QAbstractSocket::SocketError) {
                std::string why = socket_->errorString().toStdString();
                // An empty string means success to the waiting side, so an error without a text is
                // given one.
                if (!*settled) { *settled = true; opened->set_value(why.empty() ? std::string("连接失败") : why); }
            });
            QObject::connect(socket_, &QWebSocket::textMessageReceived, socket_, [this](const QString& text) {
                if (!closing_.load() && handlers_.on_message)
                    handlers_.on_message(text.toStdString());
            });
            QObject::connect(socket_, &QWebSocket::binaryMessageReceived, socket_, [this](const QByteArray& data) {
                if (!closing_.load() && handlers_.on_message)
                    handlers_.on_message(data.toStdString());
            });
            QObject::connect(socket_, &QWebSocket::disconnected, socket_, [this] { report_closed("浏览器连接已断开"); });
            socket_->open(QUrl(QString::fromStdString(url_)));
        }, Qt::BlockingQueuedConnection);

        std::string error;
        if (result.wait_for(std::chrono::duration<double>(timeout_)) != std::future_status::ready)
            error = "连接超时";
        else
            error = result.get();
        if (!error.empty()) {
            close();
            throw BrowserError("无法连接浏览器调试接口 " + url_ + ": " + error);
        }
    }

    void send(std::string text) override
    {
        if (closing_.load() || !socket_)
            return;
        // The lambda holds the socket pointer and the text, not this. The socket is also the
        // call's context, so Qt drops the queued call if the socket is deleted first.
        QWebSocket* s = socket_;
        QMetaObject::invokeMethod(s, [s, t = std::move(text)] {
            s->sendTextMessage(QString::fromStdString(t));
        }, Qt::QueuedConnection);
    }

    void close() override
    {
        std::lock_guard lock(close_mutex_);
        if (!thread_)
            return;
        // Set first, so that messages already on their way no longer reach the handlers.
        closing_.store(true);
        if (QThread::currentThread() == thread_.get()) {
            // Closing from inside a handler: let the thread wind down by itself.
            if (socket_) { socket_->disconnect(); socket_->abort(); socket_->deleteLater(); socket_ = nullptr; }
            thread_->quit();
            // A thread cannot wait for itself, and destroying a running QThread aborts the
            // program, so ownership is given up here and deletion is tied to the finished signal.
            QThread* t = thread_.release();
            QObject::connect(t, &QThread::finished, t, &QObject::deleteLater);
            return;
        }
        if (socket_) {
            QWebSocket* s = socket_;
            // The socket is deleted on its own thread while that thread's event loop still runs;
            // after quit, this blocking call could wait forever.
            QMetaObject::invokeMethod(s, [s] {
                s->disconnect();
                s->abort();
                delete s;
            }, Qt::BlockingQueuedConnection);
            socket_ = nullptr;
        }
        thread_->quit();
        thread_->wait();
        thread_.reset();
    }

private:
    void report_closed(const std::string& why)
    {
        // exchange returns the old value, so only the first loss gets past; a close requested by
        // our side is not reported.
        if (closing_.load() || reported_.exchange(true))
            return;
        if (handlers_.on_closed)
            handlers_.on_closed(why);
    }

    std::string url_;
    double timeout_;
    Handlers handlers_;
    std::unique_ptr<QThread> thread_;
    QWebSocket* socket_ = nullptr;   // lives on thread_
    std::atomic<bool> closing_{false};
    std::atomic<bool> reported_{false};
    std::mutex close_mutex_;
};

} // namespace

std::unique_ptr<Transport> make_websocket_transport(std::string ws_url, double connect_timeout_seconds)
{
    return std::make_unique<WebSocketTransport>(std::move(ws_url), connect_timeout_seconds);
}

} // namespace censhuo::cdp
