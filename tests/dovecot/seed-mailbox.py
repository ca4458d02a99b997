#!/usr/bin/python3
"""Writes Japanese test mail into a Maildir, as a Japanese mailer of the
1990s sent it: ISO-2022-JP bodies, From and Subject MIME-encoded
(=?ISO-2022-JP?B?...?=), CR LF line ends.

  seed-mailbox.py MAILDIR                 the demo set: a few short letters
  seed-mailbox.py MAILDIR --count N --size BYTES
                                          N numbered letters of about BYTES
                                          each (Subject "... #00001", a
                                          unique Message-Id)

MAILDIR is the Maildir itself (its new/ subdirectory receives the files).
"""
import argparse
import base64
import os
import sys

DEMO = [
    ("山田太郎", "yamada@example.jp", "来週の会議について",
     ["お疲れさまです。山田です。", "",
      "来週の定例会議は、水曜日の午後二時から第三会議室で行います。",
      "資料は前日までにお送りします。", "", "よろしくお願いします。"]),
    ("鈴木花子", "hanako@example.jp", "お花見のお知らせ",
     ["皆さま", "", "今年もお花見を計画しています。",
      "日時：四月五日（土）正午から", "場所：上野公園", "",
      "参加される方はお返事ください。"]),
    ("佐藤一郎", "ichiro@example.co.jp", "Re: 見積書の件",
     ["佐藤です。", "", "> 見積書を添付いたします。", "",
      "拝見しました。内容に問題はありません。",
      "このまま進めてください。"]),
    ("Korvan Team", "team@example.org", "ようこそ Korvan へ",
     ["Korvan はテキスト画面のメールソフトです。", "",
      "c キーで新着メールを受信し、i キーで受信箱を開きます。",
      "q キーで終了します。"]),
]

FILLER = ("日本語のメールを受信する速さを測るための本文です。"
          "漢字とひらがな、カタカナ、それに English words も少し混ぜています。")


def mime_word(text):
    raw = text.encode("iso2022_jp")
    return "=?ISO-2022-JP?B?" + base64.b64encode(raw).decode("ascii") + "?="


def header_value(text):
    return text if text.isascii() else mime_word(text)


def message(name, address, subject, body_lines, message_id, day):
    head = [
        "Return-Path: <%s>" % address,
        "Message-Id: <%s>" % message_id,
        "Date: %s, %02d Mar 1997 10:%02d:00 +0900" % (
            ("Sat", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri")[day % 7], day % 28 + 1,
            day % 60),
        "From: %s <%s>" % (header_value(name), address),
        "To: alice@example.jp",
        "Subject: %s" % header_value(subject),
        "MIME-Version: 1.0",
        "Content-Type: text/plain; charset=ISO-2022-JP",
        "Content-Transfer-Encoding: 7bit",
    ]
    lines = head + [""] + [line.encode("iso2022_jp").decode("ascii") for line in body_lines]
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def write(maildir, index, data):
    new = os.path.join(maildir, "new")
    os.makedirs(new, exist_ok=True)
    name = "%010d.M%06dP%d.korvan-seed" % (1700000000 + index, index, os.getpid())
    path = os.path.join(new, name)
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.rename(path + ".tmp", path)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("maildir")
    parser.add_argument("--count", type=int, default=0)
    parser.add_argument("--size", type=int, default=2000)
    args = parser.parse_args()
    if args.count <= 0:
        for i, (name, address, subject, body) in enumerate(DEMO):
            write(args.maildir, i, message(name, address, subject, body,
                                           "demo%d@korvan.example" % i, i))
        return 0
    for i in range(1, args.count + 1):
        body = []
        size = 400
        while size < args.size:
            body.append(FILLER)
            size += len(FILLER.encode("iso2022_jp")) + 2
        write(args.maildir, i, message("山田太郎", "yamada@example.jp", "試験メール #%05d" % i,
                                       body, "seed%05d@korvan.example" % i, i))
    return 0


if __name__ == "__main__":
    sys.exit(main())
