using System.Runtime.InteropServices;

static class Quillmark
{
    [DllImport("Quillmark.dll", CallingConvention = CallingConvention.Cdecl,
               CharSet = CharSet.Ansi, ExactSpelling = true, SetLastError = true)]
    public static extern int SetInfo(string pathName, string shortText, string longText);

    [DllImport("Quillmark.dll", CallingConvention = CallingConvention.Cdecl,
               CharSet = CharSet.Ansi, ExactSpelling = true, SetLastError = true)]
    public static extern int GetInfo(string pathName, [Out] byte[] shortOut, [Out] byte[] longOut);
}
