using System;
using System.ComponentModel;
using System.Runtime.InteropServices;
using System.Text;

static class Example
{
    static void Main(string[] args)
    {
        string path = args.Length > 0 ? args[0] : "report.dat";
        if (Quillmark.SetInfo(path, "Rev-B", "Approved 2026-12") != 1)
            throw new Win32Exception(Marshal.GetLastWin32Error());  // read right after the call

        var shortOut = new byte[9];    // new arrays are zero-filled
        var longOut = new byte[17];
        if (Quillmark.GetInfo(path, shortOut, longOut) != 1)
            throw new Win32Exception(Marshal.GetLastWin32Error());
        string shortText = Encoding.Default.GetString(shortOut, 0, Array.IndexOf(shortOut, (byte)0));
        string longText = Encoding.Default.GetString(longOut, 0, Array.IndexOf(longOut, (byte)0));
        Console.WriteLine(shortText + " / " + longText);
    }
}
