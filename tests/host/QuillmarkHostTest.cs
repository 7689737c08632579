// The C# binding of docs/hosts.md (Quillmark.cs) as a .NET host uses it: a round trip,
// the reason a call gave 0, and the cut of each text to its field.
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

static class QuillmarkHostTest
{
    // Linux's errno values; Marshal.GetLastWin32Error() gives errno on Unix.
    const int ENOENT = 2;
    const int EISDIR = 21;

    static int failures = 0;

    static void Check(bool ok, string what)
    {
        if (ok) return;
        Console.Error.WriteLine("FAIL: " + what);
        failures++;
    }

    static string Text(byte[] buffer)
    {
        return Encoding.UTF8.GetString(buffer, 0, Array.IndexOf(buffer, (byte)0));
    }

    static int Main(string[] args)
    {
        string dir = Path.Combine(Path.GetTempPath(), "quillmark-cs-" + Guid.NewGuid().ToString("N"));
        Directory.CreateDirectory(dir);
        try
        {
            string path = Path.Combine(dir, "report.dat");
            byte[] payload = Encoding.ASCII.GetBytes("payload of the file\n");
            File.WriteAllBytes(path, payload);

            // A round trip, and the file's own bytes untouched before the record.
            Check(Quillmark.SetInfo(path, "Rev-B", "Approved 2026-12") == 1, "SetInfo on a plain file");
            var shortOut = new byte[9];
            var longOut = new byte[17];
            Check(Quillmark.GetInfo(path, shortOut, longOut) == 1, "GetInfo on a stamped file");
            Check(Text(shortOut) == "Rev-B" && Text(longOut) == "Approved 2026-12",
                  "read back: " + Text(shortOut) + " / " + Text(longOut));
            byte[] bytes = File.ReadAllBytes(path);
            Check(bytes.Length == payload.Length + 24, "the file grew by one record: " + bytes.Length);

            // Texts longer than their fields are cut to 8 and 16 bytes; GetInfo
            // writes no terminator and leaves the bytes past each text alone.
            Check(Quillmark.SetInfo(path, "123456789", "0123456789abcdefXYZ") == 1, "SetInfo with long texts");
            shortOut = new byte[] { 0, 0, 0, 0, 0, 0, 0, 0, 0x55 };
            longOut = new byte[17];
            longOut[16] = 0x55;
            Check(Quillmark.GetInfo(path, shortOut, longOut) == 1, "GetInfo of the cut texts");
            Check(Encoding.ASCII.GetString(shortOut, 0, 8) == "12345678" && shortOut[8] == 0x55,
                  "the short text cut to 8 bytes, byte 9 left as it was");
            Check(Encoding.ASCII.GetString(longOut, 0, 16) == "0123456789abcdef" && longOut[16] == 0x55,
                  "the long text cut to 16 bytes, byte 17 left as it was");
            Check(File.ReadAllBytes(path).Length == payload.Length + 24, "the record was replaced, not added");

            // A missing file: 0, and the reason in Marshal.GetLastWin32Error().
            string missing = Path.Combine(dir, "missing.dat");
            Check(Quillmark.SetInfo(missing, "Rev-B", "") == 0, "SetInfo on a missing file gives 0");
            int reason = Marshal.GetLastWin32Error();
            Check(reason == ENOENT, "SetInfo's reason is ENOENT, not " + reason);
            Check(Quillmark.GetInfo(missing, new byte[9], new byte[17]) == 0, "GetInfo on a missing file gives 0");
            reason = Marshal.GetLastWin32Error();
            Check(reason == ENOENT, "GetInfo's reason is ENOENT, not " + reason);
            Check(!File.Exists(missing), "no file was made");

            // Another reason right after: the value is the call's own, saved as
            // it returned (SetLastError = true), not one left from before.
            Check(Quillmark.SetInfo(dir, "Rev-B", "") == 0, "SetInfo on a directory gives 0");
            reason = Marshal.GetLastWin32Error();
            Check(reason == EISDIR, "SetInfo's reason for a directory is EISDIR, not " + reason);
        }
        finally
        {
            Directory.Delete(dir, true);
        }
        Console.WriteLine(failures == 0 ? "C# host: all checks passed" : failures + " checks failed");
        return failures == 0 ? 0 : 1;
    }
}
