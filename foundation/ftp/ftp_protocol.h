#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/ftp/ftp_dir_entry.h"
#include "foundation/ftp/protocol_client.h"
#include "foundation/io/address.h"
#include "foundation/io/stream.h"

namespace vesk {

// An FTP client: login, image type, passive data connections, file retrieval and directory
// listings. It is also a Stream (its stream face) whose read gives the bytes of the file that
// retrieve opened; deleting it through that face deletes the whole client. Used by one thread
// at a time.
class FtpProtocol : public ProtocolClient, public Stream {
public:
    // The password sent for an empty one.
    static constexpr const char* kAnonymousPassword = "anon@vesk.org";

    FtpProtocol();
    // Ends an open transfer reading its final reply, then disconnects.
    ~FtpProtocol() override;

    // Reads the greeting; true when it is a 2xx reply.
    bool on_connected() override;
    // USER, PASS when asked for, then TYPE I. An empty user logs in as "anonymous", an empty
    // password is kAnonymousPassword. A user or password holding CR, LF or NUL is refused
    // before anything is sent. A refused PASS fails with "Invalid password".
    bool login(const std::string& user, const std::string& password) override;
    // Forgets that the image type was set; true.
    bool reset_state() override;

    // Starts the download of path. True when the server began the transfer: the file's bytes
    // are then read through read(). With report, a refusal is logged as unexpected.
    virtual bool retrieve(const std::string& path, bool report);
    // Lists path into the listing (directories first, then by name); a path that names a
    // symbolic link lists its target once. True for a listing with entries, or for an empty
    // directory. With report, a refused LIST is logged as unexpected.
    virtual bool list(const std::string& path, bool report);
    // Moves the first entry of the listing into entry; false when the listing is empty.
    virtual bool next_entry(FtpDirEntry& entry);

    // The stream face: bytes of the open data connection; 0 without one. When the data ends
    // the data connection is closed and the transfer's final reply read.
    size_t read(void* buffer, size_t count) override;
    // 1 when the last transfer broke off (a data connection error, or a final reply other than
    // 2xx), so that a reader can tell a cut file from a whole one; 0 otherwise.
    int error_code() override;
    // The client's last error for a non-zero code.
    std::string error_text(int code) override;

    // Sends "TYPE I" unless it was accepted since the last login or reset.
    bool set_image_type();
    // PASV; the data address is the control connection's peer with the port the server
    // gave (the address in the reply is not trusted).
    bool pasv();
    // Reads "(h1,h2,h3,h4,p1,p2)" out of a 227 reply text into address; false when malformed.
    static bool parse_pasv_reply(std::string_view text, Address& address);
    // Opens a connection to the data address (closing an earlier one without its reply).
    bool open_data_connection();
    // Closes the data connection; with check, reads the transfer's final reply, which must
    // be 2xx. True at once without a data connection.
    bool close_data(bool check);
    // LIST of path into the listing, without following a link.
    bool list_directory(const std::string& path, bool report);

    // Brings the client back to a clean point after a transfer was cut off: closes the data
    // connection and reads the transfer's final reply, waiting at most timeout_ms. True when
    // nothing is pending any more; false when the reply did not come, and then the control
    // connection is closed so that the client is not used again.
    bool abandon_transfer(int32_t timeout_ms);

    bool has_data_connection() const { return data_ != nullptr; }
    Address data_address() const { return data_address_; }
    const std::deque<FtpDirEntry>& listing() const { return listing_; }

private:
    // PASV, the command, the data connection and its 1xx reply; with report, a refusal is
    // logged as unexpected. On failure no data connection stays open.
    bool begin_transfer(const std::string& command, bool report);

    Address data_address_;
    std::unique_ptr<Stream> data_;
    std::deque<FtpDirEntry> listing_;
    bool image_type_set_ = false;
    bool transfer_failed_ = false;
};

}  // namespace vesk
