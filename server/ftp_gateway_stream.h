#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/io/address.h"
#include "foundation/io/stream.h"
#include "foundation/web/url.h"

namespace vesk {

class FtpClient;
class FtpConnectionPool;
class HttpRequest;
class HttpResponse;
struct RuntimeSettings;

// Answers one ftp:// request. The constructor does all the FTP work with a pooled or new
// FtpClient and fills the response head: 200 with a generated HTML listing (Content-Length)
// or the file's bytes (chunked), 401 with a "WWW-Authenticate" challenge for a refused login,
// 400 for a path or credentials holding CR, LF or NUL, 500 with the header "X-FTP-Error" for
// other failures. The stream then gives the body; destroying it hands the client back to the
// pool when the client is at a clean point. Used by the request's worker thread.
class FtpGatewayStream : public Stream {
public:
    // How long a cut-off download may take to send its final reply before the client is
    // dropped instead of pooled.
    static constexpr int32_t kAbandonTimeoutMs = 3000;

    // request and response must outlive the stream. user is the request's user (login name or
    // client address), label its content category for the traffic statistics (may be empty).
    // Clients come from and go back to pool; listing pages show the folder icon of settings
    // (each null: the process-wide one).
    FtpGatewayStream(const HttpRequest& request, const std::string& user, const std::string& label,
                     HttpResponse& response, FtpConnectionPool* pool = nullptr,
                     const RuntimeSettings* settings = nullptr);
    // Puts the client back into the pool, after closing a download that was not read to its
    // end (a client that cannot reach a clean point is deleted instead).
    ~FtpGatewayStream() override;

    // The file's bytes while a download is open, otherwise the rest of the page; 0 at the end.
    size_t read(void* buffer, size_t count) override;
    // Takes the bytes and discards them.
    size_t write(const void* buffer, size_t count) override;
    // Non-zero when the download broke off, so that a cut file is never taken as whole.
    int error_code() override;
    std::string error_text(int code) override;

    // The generated page ("" for a file or an error).
    const std::string& page() const { return page_; }
    // The FTP path: without its leading and trailing "/", "." for the top directory.
    const std::string& path() const { return path_; }
    const Address& server() const { return server_; }

private:
    // The FTP work of the constructor.
    void serve(const HttpRequest& request, const std::string& label);
    bool fetch_listing(bool report);
    bool fetch_file(bool report);
    void answer_error();
    void answer_error(int32_t status, const std::string& text);
    void answer_login();

    Url url_;
    Address server_;
    std::string proxy_user_;
    FtpClient* client_ = nullptr;
    FtpConnectionPool* pool_;
    const RuntimeSettings* settings_;
    HttpResponse* response_;
    std::string ftp_user_;
    std::string ftp_password_;
    std::string page_;
    uint32_t page_position_ = 0;
    std::string path_;
    bool serving_file_ = false;
};

// The link target of a listed entry: "/" + path bytes percent-encoded except letters, digits
// and - . _ ~ / ! $ ' ( ) * , = & : @, so that names with '%', '#', '?', ';', '+' or blanks come
// back as the same path.
std::string ftp_link_path(const std::string& path);
// The URL's text with any password left out of its authority.
std::string url_text_without_password(const Url& url);

}  // namespace vesk
