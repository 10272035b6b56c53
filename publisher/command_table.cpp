// The commands of quolatalk-publish and every option each one takes, with the one
// line of help that --help prints for it.
#include <array>

#include "publisher/commands.h"

namespace upd::publisher {
namespace {

// Shared by every signing command. The third field is the help line; the second is the placeholder
// for the option's value, and an empty one marks a flag that takes no value.
constexpr OptionSpec kKey{"key", "FILE", "the Ed25519 private key (PEM) that signs the documents"};
// Help text says this option replaces --key. kKeyPubkey is listed next to it in every command that
// signs.
constexpr OptionSpec kKeyCommand{"key-command", "CMD",
                                 "instead of --key: a program (and its arguments, split at spaces; no shell) that "
                                 "signs the bytes on its standard input and prints the base64 signature"};
constexpr OptionSpec kKeyPubkey{"key-pubkey", "HEX",
                                "the public key of --key-command's signatures (default: the node's only key)"};
constexpr OptionSpec kRoot{"root", "NODE", "the node folder"};
constexpr OptionSpec kChannel{"channel", "NAME", "the release channel, e.g. stable or beta"};
constexpr OptionSpec kPlatform{"platform", "NAME", "the platform name (default win32-x64)"};
constexpr OptionSpec kExpires{"expires-in", "DAYS",
                              "the feed expires DAYS days from now (1-36500), and every later rewrite of the channel's "
                              "feed renews it so; clients refuse an expired feed"};
constexpr OptionSpec kClearCritical{"clear-critical", "",
                                    "drop the feed's critical-since (undo a mistaken --critical)"};
constexpr OptionSpec kNewChannel{"new-channel", "",
                                 "allow a channel other than stable, beta, nightly and test"};
constexpr OptionSpec kCritical{"critical", "", "mark the build critical; installations below it must update"};

// keygen takes no root or existing key. It only writes a new private key to --out.
constexpr std::array kKeygen = {OptionSpec{"out", "FILE", "where to write the new private key (never overwritten)"}};

// Here --from is a folder of files. In promote the same name is a channel, so one option name has
// different meanings per command.
constexpr std::array kRelease = {
    kKey, kKeyCommand, kKeyPubkey, kRoot, kChannel,
    OptionSpec{"build", "N", "the build number, newer than the channel's latest; it names this content for ever"},
    OptionSpec{"version", "TEXT", "the version shown to users, e.g. 2.4.1"},
    OptionSpec{"from", "TREE", "the folder with the application's files; quolatalk.exe must be at its top"},
    kPlatform,
    OptionSpec{"prefix", "TEXT", "the build's prefix text, carried in the manifest"},
    OptionSpec{"electron", "VERSION", "the runtime version in the build, carried in the manifest"},
    OptionSpec{"created", "TIME", "the manifest's time of making (default: kept from an earlier publish, else now)"},
    kCritical,
    OptionSpec{"critical-since", "N", "every installation below build N must update (only ever raised)"},
    OptionSpec{"updater-version", "X.Y.Z",
               "the updater version the feed names; must match quolatalk-updater.exe in the tree, which gives it "
               "when omitted"},
    OptionSpec{"notes", "FILE", "release notes: {\"summary\":{\"en\",\"ru\"},\"notes\":{\"en\",\"ru\"}}, see DEPLOY.md"},
    OptionSpec{"level", "1-22", "zstd level of new chunks (default 19)"},
    OptionSpec{"patch-level", "1-22", "zstd level of patches (default: --level, at most 12)"},
    OptionSpec{"patches", "N",
               "offer binary patches from the files of the N newest earlier builds of the channel (0-100, default 3; "
               "0: chunks only)"},
    OptionSpec{"threads", "N", "threads for chunks and patches (default: every core)"},
    OptionSpec{"force", "", "allow a build number below the latest (its content must still be the same)"},
    kExpires,
    OptionSpec{"rollout", "PERCENT",
               "staged rollout: offer the build to PERCENT (0-100) of the installations at first (see the rollout "
               "command)"},
    OptionSpec{"rotate-key", "", "allow a key other than the node's and the one that signed the channel's feed"},
    kNewChannel,
    OptionSpec{"dry-run", "", "print what would be published and write nothing"},
};

// Written with an explicit type and size 0, because an empty brace list gives std::array nothing
// to deduce from. chunks takes only its positional FILE.
constexpr std::array<OptionSpec, 0> kNone{};

// serve takes no key option; it only serves the folder over HTTP.
constexpr std::array kServe = {kRoot, OptionSpec{"bind", "ADDRESS", "the address to listen on (default 127.0.0.1)"},
                               OptionSpec{"port", "N", "the port (default: a free one)"}};

// yank offers kClearCritical but not kCritical, so it can drop a critical-since but never set one.
constexpr std::array kYank = {kKey, kKeyCommand, kKeyPubkey, kRoot, kChannel, OptionSpec{"build", "N", "the build to take out of the feed"},
                              kPlatform, kExpires, kClearCritical};

// Shared by rollback and promote, where the new build keeps the earlier version text when this is
// omitted.
constexpr OptionSpec kNewVersion{"version", "TEXT", "the version shown to users for the new build (default: kept)"};
constexpr OptionSpec kNewNotes{"notes", "FILE", "release notes for the new build, as for release (see DEPLOY.md)"};

// Here --to is a build number, while in promote and upload the same name is a channel or a remote.
constexpr std::array kRollback = {
    kKey, kKeyCommand, kKeyPubkey, kRoot, kChannel, OptionSpec{"to", "N", "the good build whose files are published again"},
    OptionSpec{"build", "N", "the new build number (default: one above every build number published)"}, kPlatform,
    kNewVersion, kNewNotes, kCritical, kClearCritical, kExpires};

constexpr std::array kPromote = {
    kKey, kKeyCommand, kKeyPubkey, kRoot, OptionSpec{"from", "CHANNEL", "the channel where the build was tested"},
    OptionSpec{"to", "CHANNEL", "the channel that gets it"}, OptionSpec{"build", "N", "the build to promote"},
    kPlatform, kNewVersion, kNewNotes, kCritical, kClearCritical, kExpires, kNewChannel};

// Defines its own --key and --channel entries instead of kKey and kChannel, only to give them help
// text specific to re-signing; the option names stay the same.
constexpr std::array kResign = {
    OptionSpec{"key", "FILE", "the new private key that signs everything in the channel"}, kKeyCommand, kKeyPubkey,
    kRoot,
    OptionSpec{"channel", "NAME", "the channel to re-sign (every platform in it)"},
    OptionSpec{"all-channels", "", "re-sign every channel of the node (for a cron job that renews the expiry)"},
    kExpires};

// --percent is the only option specific to rollout. It acts on the channel's latest build, so
// rollout has no --build.
constexpr std::array kRollout = {
    kKey, kKeyCommand, kKeyPubkey, kRoot, kChannel,
    OptionSpec{"percent", "P",
               "the share of installations (0-100) offered the latest build; 100 offers it to all, 0 pauses the "
               "rollout"},
    kPlatform, kExpires};

// Shared by list, verify and status, the commands that only report.
constexpr OptionSpec kJson{"json", "", "print one JSON document instead of text (for CI; see DEPLOY.md)"};

constexpr std::array kList = {
    kRoot, OptionSpec{"history", "", "also show the node's audit log: every change, when, by which key"}, kJson};

// verify takes neither --key-command nor --key-pubkey. Its --key is read only for its public key,
// and --pubkey is the one that may repeat, as the trailing true and its help show.
constexpr std::array kVerify = {
    kRoot, OptionSpec{"pubkey", "HEX", "a public key the signatures may be made with (repeatable)", true},
    OptionSpec{"key", "FILE", "a private key whose public key the signatures may be made with"}, kJson};

// prune names no channel or platform. --keep applies to each channel and platform of the node.
constexpr std::array kPrune = {kKey, kKeyCommand, kKeyPubkey, kRoot,
                               OptionSpec{"keep", "N", "builds kept per channel and platform, the latest included"}};

// upload takes no signing key. It checks the node against --pubkey, or the node's own keys, before
// rclone copies anything.
constexpr std::array kUpload = {
    kRoot, OptionSpec{"to", "REMOTE", "the rclone destination, e.g. s3:bucket/v2/updates or a folder"},
    OptionSpec{"rclone", "PATH", "the rclone program (default: rclone on PATH)"},
    OptionSpec{"pubkey", "HEX",
               "a public key the node must be signed with before it is sent (repeatable; default: the node's own "
               "keys)",
               true},
    OptionSpec{"dry-run", "", "let rclone show what it would copy, copying nothing"}};

// This --pubkey, like upload's, is repeatable and defaults to the node's own keys, but it checks
// what the remote serves rather than the local node.
constexpr std::array kStatus = {
    kRoot, OptionSpec{"remote", "REMOTE", "the rclone remote the node is uploaded to, e.g. s3:bucket/v2/updates"},
    OptionSpec{"rclone", "PATH", "the rclone program (default: rclone on PATH)"},
    OptionSpec{"pubkey", "HEX",
               "a public key the live feeds must be signed with (repeatable; default: the node's own keys)", true},
    kJson};

// Each entry is a name, a positional placeholder, a one-line summary, the option list and the
// function to run. Only chunks has a positional argument. The array order is the order commands()
// returns.
constexpr std::array kCommands = {
    Command{{"keygen", "", "make a signing key pair; prints the public key", kKeygen}, run_keygen},
    Command{{"release", "", "publish a build of the application from a folder", kRelease}, run_release},
    Command{{"yank", "", "take a build out of a channel's feed", kYank}, run_yank},
    Command{{"rollback", "", "publish an earlier build's files under a new, higher build number", kRollback},
            run_rollback},
    Command{{"promote", "", "publish a build of one channel in another with the same files", kPromote}, run_promote},
    Command{{"rollout", "", "change the share of installations offered a channel's latest build", kRollout},
            run_rollout},
    Command{{"resign", "", "sign a channel's feed, manifests and notes with a new key", kResign}, run_resign},
    Command{{"list", "", "show the channels and their builds", kList}, run_list},
    Command{{"verify", "", "check every signature, document and chunk of a node", kVerify}, run_verify},
    Command{{"prune", "", "remove builds, notes and chunks no kept build needs", kPrune}, run_prune},
    Command{{"upload", "", "verify a node, then copy it to hosting with rclone: chunks, then manifests, then feeds",
             kUpload},
            run_upload},
    Command{{"status", "",
             "compare what a remote serves with the node: latest builds, expiry, missing and extra files "
             "(exit code 2 when they differ)",
             kStatus},
            run_status},
    Command{{"serve", "", "serve a node folder over HTTP for testing", kServe}, run_serve},
    Command{{"chunks", "FILE", "print how a file is cut into chunks", kNone}, run_chunks},
};

}  // namespace

// The span views a namespace-scope constexpr array, so it stays valid for the whole run of the
// program.
std::span<const Command> commands() { return kCommands; }

}  // namespace upd::publisher
