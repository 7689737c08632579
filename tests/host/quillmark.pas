unit Quillmark;

interface

const
  QuillmarkLibrary = {$IFDEF MSWINDOWS} 'Quillmark.dll' {$ELSE} 'quillmark' {$ENDIF};

{ Int32, not Integer: in Free Pascal's default mode Integer has 16 bits. }
function SetInfo(PathName, ShortText, LongText: PAnsiChar): Int32; cdecl; external QuillmarkLibrary;
function GetInfo(PathName, ShortOut, LongOut: PAnsiChar): Int32; cdecl; external QuillmarkLibrary;

{ Why the last call gave 0: errno on Linux, GetLastError() on Windows. Read it right after the call. }
function LastReason: Int32;

implementation

{$IFDEF MSWINDOWS}
uses Windows;

function LastReason: Int32;
begin
  LastReason := Int32(GetLastError);
end;
{$ELSE}
uses initc;  { the C library's errno; Free Pascal's own errno is another variable }

function LastReason: Int32;
begin
  LastReason := fpgetCerrno;
end;
{$ENDIF}

end.
