#include "base/browser/detail/launcher.h"
#include "base/platform/browser_paths.h"
#include "base/platform/files.h"
#include "base/util/qt_application.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

#ifdef __linux__
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <memory>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace censhuo::launcher {

namespace {
bool has_prefix(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

bool has_switch(const std::vector<std::string>& args, const std::string& name)
{
    for (const auto& a : args)
        if (a == name || has_prefix(a, name + "="))
            return true;
    return false;
}
} // namespace

std::string default_browser_path() { return platform::path_text(platform::find_default_browser()); }

std::string default_profile_dir()
{
    return QDir(QDir::tempPath()).filePath(QStringLiteral("censhuo_browser_profile")).toStdString();
}

Plan plan(const LaunchOptions& options, bool running_as_root)
{
    Plan p;
    std::string exe = options.browser_path.value_or(std::string());
    if (exe.empty()) {
        exe = default_browser_path();
        if (exe.empty())
            throw BrowserError("未找到浏览器程序（chromium、chromium-browser、google-chrome 都不在 PATH 中），请配置浏览器路径");
    } else if (!QFileInfo(QString::fromStdString(exe)).isFile()) {
        throw BrowserError("浏览器程序不存在: " + exe);
    }

    // The profile: one named in the arguments wins, then the option, then a folder of our own.
    for (const auto& a : options.arguments)
        if (has_prefix(a, "--user-data-dir="))
            p.profile_dir = a.substr(std::string("--user-data-dir=").size());
    bool profile_in_args = !p.profile_dir.empty();
    if (!profile_in_args && options.user_data_dir && !options.user_data_dir->empty())
        p.profile_dir = *options.user_data_dir;
    if (p.profile_dir.empty()) {
        if (options.auto_port) {
            QTemporaryDir dir(QDir(QDir::tempPath()).filePath(QStringLiteral("censhuo_browser_XXXXXX")));
            if (!dir.isValid())
                throw BrowserError("无法创建浏览器配置文件夹: " + dir.errorString().toStdString());
            dir.setAutoRemove(false);
            p.profile_dir = dir.path().toStdString();
            p.profile_is_temporary = true;
        } else {
            p.profile_dir = default_profile_dir();
        }
    }
    QDir().mkpath(QString::fromStdString(p.profile_dir));

    p.argv.push_back(exe);
    // The browser picks a free port and writes it to DevToolsActivePort: a fixed
    // port that is taken would not fail cleanly.
    if (!has_switch(options.arguments, "--remote-debugging-port"))
        p.argv.push_back("--remote-debugging-port=0");
    p.argv.push_back("--remote-debugging-address=127.0.0.1");
    if (!profile_in_args)
        p.argv.push_back("--user-data-dir=" + p.profile_dir);
    for (const char* flag : {"--no-first-run", "--no-default-browser-check", "--disable-background-networking",
                             "--disable-component-update", "--disable-sync", "--password-store=basic",
                             // A window placed off-screen counts as hidden and would drop real mouse events.
                             "--disable-backgrounding-occluded-windows"})
        if (!has_switch(options.arguments, flag))
            p.argv.push_back(flag);
    if (running_as_root && !has_switch(options.arguments, "--no-sandbox"))
        p.argv.push_back("--no-sandbox");
    if (options.headless && !has_switch(options.arguments, "--headless"))
        p.argv.push_back("--headless=new");
    for (const auto& a : options.arguments)
        p.argv.push_back(a);
    p.argv.push_back("about:blank");
    return p;
}

long long spawn_detached(const std::vector<std::string>& argv)
{
    // The browser is not ended with this process: a shared or kept browser is
    // reached again later through its profile folder.
    platform::StartOptions options;
    options.lifetime = platform::TreeLifetime::outlives_owner;
    try {
        platform::ProcessTree tree = platform::ProcessTree::start(argv, options);
        const long long pid = tree.pid();
        tree.release();
        return pid;
    } catch (const platform::ProcessError& e) {
        throw BrowserError("无法启动浏览器 " + argv.front() + ": " + e.reason());
    }
}

#ifdef __linux__
namespace {

// Forks and runs the browser as a direct child of the calling thread, in a
// session of its own, with SIGTERM as its parent-death signal (a clean shutdown,
// so a kept profile keeps its cookies). Returns the child's id.
pid_t fork_tied(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    long max_fd = sysconf(_SC_OPEN_MAX);
    if (max_fd < 0 || max_fd > 65536)
        max_fd = 65536;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw BrowserError("无法启动浏览器: 管道创建失败");
    const pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        throw BrowserError("无法启动浏览器: fork 失败");
    }
    if (child == 0) {
        // Own session: our Ctrl+C does not reach the browser; the run quits it itself.
        setsid();
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // We may have ended between fork and prctl: then nothing would ever signal.
        if (getppid() != parent)
            _exit(0);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        for (int fd = 3; fd < max_fd; ++fd)
            if (fd != fds[1])
                close(fd);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT})
            signal(sig, SIG_DFL);
        execv(args[0], args.data());
        int err = errno;
        (void)!write(fds[1], &err, sizeof err);
        _exit(127);
    }
    close(fds[1]);
    int err = 0;
    ssize_t m = 0;
    do
        m = read(fds[0], &err, sizeof err);
    while (m < 0 && errno == EINTR);
    close(fds[0]);
    if (m == static_cast<ssize_t>(sizeof err)) {
        waitpid(child, nullptr, 0);
        throw BrowserError("无法启动浏览器 " + argv.front() + ": " + std::strerror(err));
    }
    return child;
}

} // namespace

long long spawn_tied(const std::vector<std::string>& argv)
{
    // The parent-death signal follows the thread that forked, not the process: a
    // browser forked by a collection worker would die with that worker. So the
    // fork happens on a thread of its own that then waits for the browser (and
    // reaps it), ending only after the browser has, or with the whole process.
    auto started = std::make_shared<std::promise<long long>>();
    std::future<long long> pid = started->get_future();
    std::thread([argv, started] {
        pid_t child = -1;
        try {
            child = fork_tied(argv);
        } catch (...) {
            started->set_exception(std::current_exception());
            return;
        }
        started->set_value(child);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return pid.get();
}
#else
long long spawn_tied(const std::vector<std::string>& argv)
{
    // No parent-death signal here: the browser outlives us as a detached one does.
    return spawn_detached(argv);
}
#endif

std::optional<std::pair<int, std::string>> read_active_port(const std::string& profile_dir)
{
    QFile f(QDir(QString::fromStdString(profile_dir)).filePath(QStringLiteral("DevToolsActivePort")));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QList<QByteArray> lines = f.readAll().split('\n');
    if (lines.size() < 2)
        return std::nullopt;
    bool ok = false;
    int port = lines[0].trimmed().toInt(&ok);
    std::string path = lines[1].trimmed().toStdString();
    if (!ok || port <= 0 || path.empty())
        return std::nullopt; // still being written
    return std::make_pair(port, path);
}

std::optional<std::string> http_get(const std::string& address, const std::string& path, double timeout_seconds)
{
    ensure_qt_application();
    auto colon = address.rfind(':');
    if (colon == std::string::npos)
        return std::nullopt;
    QString host = QString::fromStdString(address.substr(0, colon));
    bool ok = false;
    int port = QString::fromStdString(address.substr(colon + 1)).toInt(&ok);
    if (!ok)
        return std::nullopt;
    int ms = static_cast<int>(timeout_seconds * 1000);
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(host, static_cast<quint16>(port));
    if (!socket.waitForConnected(ms))
        return std::nullopt;
    QByteArray request = "GET " + QByteArray::fromStdString(path) + " HTTP/1.1\r\nHost: " +
                         QByteArray::fromStdString(address) + "\r\nConnection: close\r\n\r\n";
    socket.write(request);
    socket.waitForBytesWritten(ms);
    QByteArray data;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(100)) {
            if (socket.state() != QAbstractSocket::ConnectedState)
                break;
        }
        data += socket.readAll();
        int head_end = data.indexOf("\r\n\r\n");
        if (head_end >= 0) {
            QByteArray head = data.left(head_end).toLower();
            int cl = head.indexOf("content-length:");
            if (cl >= 0) {
                int eol = head.indexOf("\r\n", cl);
                long long length = head.mid(cl + 15, eol < 0 ? -1 : eol - cl - 15).trimmed().toLongLong();
                if (data.size() - head_end - 4 >= length)
                    break;
            }
        }
    }
    data += socket.readAll();
    int head_end = data.indexOf("\r\n\r\n");
    if (!data.startsWith("HTTP/1.") || head_end < 0 || data.mid(9, 3) != "200")
        return std::nullopt;
    return data.mid(head_end + 4).toStdString();
}

} // namespace censhuo::launcher
